#include "workers/DownloadAllWorker.h"

#include "device/DeviceHandles.h"
#include "device/EventArgs.h"
#include "device/EventWaiter.h"

#include <feld/ImageDownload.h>

#include <QThread>

#include <chrono>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

constexpr double kWaitSliceSeconds = 0.5;

const std::vector<int> kDlEvents = {
    Feld::DownloadEvents::DOWNLOAD_FINISHED,
    Feld::DownloadEvents::DOWNLOAD_ERROR,
    Feld::DownloadEvents::DOWNLOAD_FAIL_MEMORY_FULL,
    Feld::DownloadEvents::DOWNLOAD_FAIL_TRANSFER_ABORT,
    Feld::DownloadEvents::VERIFY_SUCCESS,
    Feld::DownloadEvents::VERIFY_FAIL,
};

// A failure whose text is the finished message as it stands.
class DownloadFailure : public std::runtime_error {
public:
    explicit DownloadFailure(const QString& text)
        : std::runtime_error(text.toStdString())
    {
    }
};

// Unsubscribes the waiter from every code on each way out; a failure to do so is passed over.
class Subscriptions {
public:
    Subscriptions(Feld::ImageDownload& download, EventWaiter& waiter)
        : _download(download)
        , _waiter(waiter)
    {
    }
    Subscriptions(const Subscriptions&) = delete;
    Subscriptions& operator=(const Subscriptions&) = delete;
    ~Subscriptions()
    {
        for (const int code : kDlEvents) {
            try {
                _download.ImageDownloadEventUnsubscribe(code, &_waiter);
            } catch (...) {
            }
        }
    }

private:
    Feld::ImageDownload& _download;
    EventWaiter& _waiter;
};

enum class Outcome { Done, PassOver };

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
        for (int number = 1; number <= total; ++number) {
            const FipImageRef& image = images[static_cast<std::size_t>(number - 1)];
            Q_EMIT log(QStringLiteral("[DL] %1/%2 Download+Verify: %3")
                           .arg(number)
                           .arg(total)
                           .arg(QString::fromStdString(image.image_obj.Name())));
            _download_and_verify_one(image);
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

void DownloadAllWorker::_download_and_verify_one(const FipImageRef& image)
{
    using Clock = std::chrono::steady_clock;
    const QString name = QString::fromStdString(image.image_obj.Name());
    const QString seconds = QString::number(timeout, 'f', 0);
    const auto phase_timeout = std::chrono::duration<double>(timeout);

    Feld::ImageDownload download(require_device(feld), image.image_obj);
    EventWaiter waiter;
    waiter.listen_for(kDlEvents);
    const Subscriptions subscriptions(download, waiter);
    for (const int code : kDlEvents)
        download.ImageDownloadEventSubscribe(code, &waiter);

    // Waits in slices until `decide` accepts an event; the deadline is tested before every slice,
    // so events that are passed over cannot keep a phase alive.
    const auto run_phase = [&](const QString& timeout_text, auto decide) {
        const auto start = Clock::now();
        for (;;) {
            if (Clock::now() - start > phase_timeout)
                throw DownloadFailure(timeout_text);
            if (interrupted())
                throw DownloadFailure(QStringLiteral("[DL] Download of '%1' interrupted.").arg(name));
            QueuedEvent event;
            try {
                event = waiter.wait(kWaitSliceSeconds);
            } catch (const EventWaitTimeout&) {
                continue;
            }
            if (decide(event) == Outcome::Done)
                return;
        }
    };

    download.StartDownload();
    run_phase(QStringLiteral("[DL] Timeout downloading '%1' (%2s)").arg(name, seconds), [&](const QueuedEvent& event) {
        switch (event.message) {
        case Feld::DownloadEvents::DOWNLOAD_FINISHED:
            return Outcome::Done;
        case Feld::DownloadEvents::DOWNLOAD_ERROR:
        case Feld::DownloadEvents::DOWNLOAD_FAIL_MEMORY_FULL:
        case Feld::DownloadEvents::DOWNLOAD_FAIL_TRANSFER_ABORT:
            throw DownloadFailure(QStringLiteral("[DL] Download failed '%1' (event=%2, args=%3)")
                                      .arg(name, QString::number(event.message), format_event_args(event.args)));
        default:
            return Outcome::PassOver;
        }
    });

    download.StartVerify();
    run_phase(QStringLiteral("[DL] Timeout verifying '%1' (%2s)").arg(name, seconds), [&](const QueuedEvent& event) {
        switch (event.message) {
        case Feld::DownloadEvents::VERIFY_SUCCESS:
            return Outcome::Done;
        case Feld::DownloadEvents::VERIFY_FAIL:
            throw DownloadFailure(
                QStringLiteral("[DL] Verify failed '%1' (args=%2)").arg(name, format_event_args(event.args)));
        default:
            return Outcome::PassOver;
        }
    });
}
