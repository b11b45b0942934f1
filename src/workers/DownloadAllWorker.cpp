// SPDX-License-Identifier: GPL-3.0-or-later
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
            _report_line(QStringLiteral("[DL] %1/%2 Download+Verify: %3")
                             .arg(number)
                             .arg(total)
                             .arg(QString::fromStdString(image.image_obj.Name())));
            transfer.download_and_verify(image.image_obj);
            _report_progress(number, total);
        }
        ImageTableMap map = build_image_table_map(feld);
        Q_EMIT finished(true, QStringLiteral("All images downloaded+verified."), map);
    } catch (const std::exception& error) {
        Q_EMIT finished(false, QString::fromUtf8(error.what()), ImageTableMap {});
    } catch (...) {
        Q_EMIT finished(false, QStringLiteral("Unknown error during the download."), ImageTableMap {});
    }
}

DownloadAllWorker::Reports DownloadAllWorker::take_reports()
{
    std::lock_guard lock(_reports_lock);
    return std::exchange(_reports, Reports {});
}

template <typename Change> bool DownloadAllWorker::_add_report(Change change)
{
    std::lock_guard lock(_reports_lock);
    const bool was_empty = _reports.empty();
    change(_reports);
    return was_empty;
}

void DownloadAllWorker::_report_line(const QString& line)
{
    if (_add_report([&line](Reports& reports) { reports.lines << line; }))
        Q_EMIT reports_ready();
    Q_EMIT log(line);
}

void DownloadAllWorker::_report_progress(int done, int total)
{
    if (_add_report([done, total](Reports& reports) {
            reports.done = done;
            reports.total = total;
        }))
        Q_EMIT reports_ready();
    Q_EMIT progress(done, total);
}
