#include "workers/DownloadAllWorker.h"

#include "device/ImageTransfer.h"

#include <QThread>

#include <chrono>
#include <exception>
#include <utility>

namespace {

constexpr std::chrono::milliseconds kWaitSlice { 500 };

bool interrupted() { return QThread::currentThread()->isInterruptionRequested(); }

} // namespace

DownloadAllWorker::DownloadAllWorker(std::shared_ptr<Feld::FeldSystem> feld_, std::vector<FipImageRef> images_,
    double per_image_timeout_s, QObject* parent)
    : QObject(parent)
    , feld(std::move(feld_))
    , images(std::move(images_))
    , timeout(per_image_timeout_s)
{
    qRegisterMetaType<ImageTableMap>();
}

void DownloadAllWorker::run()
{
    const int total = static_cast<int>(images.size());
    try {
        const ImageTransfer transfer(
            feld, std::chrono::duration<double>(timeout), StepWait { kWaitSlice, {}, interrupted });
        for (int number = 1; number <= total; ++number) {
            const FipImageRef& image = images[static_cast<std::size_t>(number - 1)];
            Q_EMIT log(QStringLiteral("[DL] %1/%2 Download+Verify: %3")
                           .arg(number)
                           .arg(total)
                           .arg(QString::fromStdString(image.image_obj.Name())));
            transfer.download_and_verify(image.image_obj);
            Q_EMIT progress(number, total);
        }
        ImageTableMap map = build_image_table_map(feld);
        Q_EMIT finished(true, QStringLiteral("All images downloaded+verified."), map);
    } catch (const std::exception& error) {
        Q_EMIT finished(false, QString::fromUtf8(error.what()), ImageTableMap {});
    } catch (...) {
        Q_EMIT finished(false, QStringLiteral("Unknown error during the download."), ImageTableMap {});
    }
}
