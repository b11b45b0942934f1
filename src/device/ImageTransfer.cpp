// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/ImageTransfer.h"

#include "device/AwaitedStep.h"
#include "device/DeviceHandles.h"
#include "device/DeviceReport.h"
#include "device/EventArgs.h"
#include "device/FailureWords.h"

#include <feld/Image.h>
#include <feld/ImageDownload.h>

#include <QString>

#include <array>
#include <utility>

namespace {

namespace Events = Feld::DownloadEvents;

// Watched, subscribed and unsubscribed in this order.
const std::vector<int> kImageEvents {
    Events::DOWNLOAD_FINISHED,
    Events::DOWNLOAD_ERROR,
    Events::DOWNLOAD_FAIL_MEMORY_FULL,
    Events::DOWNLOAD_FAIL_TRANSFER_ABORT,
    Events::VERIFY_SUCCESS,
    Events::VERIFY_FAIL,
};

// The outcomes that end the download phase. Each must also stand in kImageEvents, the list the
// waiter is built with.
constexpr std::array<int, 4> kDownloadOutcomes {
    Events::DOWNLOAD_FINISHED,
    Events::DOWNLOAD_ERROR,
    Events::DOWNLOAD_FAIL_MEMORY_FULL,
    Events::DOWNLOAD_FAIL_TRANSFER_ABORT,
};

constexpr std::array<int, 2> kVerifyOutcomes {
    Events::VERIFY_SUCCESS,
    Events::VERIFY_FAIL,
};

} // namespace

ImageTransfer::ImageTransfer(
    std::shared_ptr<Feld::FeldSystem> system, std::chrono::duration<double> phase_timeout, StepWait wait)
    : _system(std::move(system))
    , _phase_timeout(phase_timeout)
    , _wait(std::move(wait))
{
}

// Runs both phases on one waiter and turns an unwanted outcome, a time-out or an abandoned wait
// into a DeviceFailure that carries the log line and a separate set of failure words.
void ImageTransfer::download_and_verify(const Feld::Image& image) const
{
    const QString name = QString::fromStdString(image.Name());
    // Whole seconds for the messages only: a time-out of 2.6 s is reported as 3s, while the wait
    // below uses the unrounded value.
    const QString seconds = QString::number(_phase_timeout.count(), 'f', 0);
    // Rounding up keeps a time-out that is no whole number of clock ticks from being cut short.
    const auto timeout = std::chrono::ceil<AwaitedStep::Clock::duration>(_phase_timeout);
    const auto timed_out = [&](const char* step, const QString& phase) {
        return DeviceFailure(QStringLiteral("[DL] Timeout %1 '%2' (%3s)").arg(QLatin1String(step), name, seconds),
            FailureWords::timed_out(name, phase, seconds.toInt()));
    };

    // Declared outside the try block, so the waiter inside it is destroyed first and its event
    // source outlives it. An empty system raises here, before any transfer starts.
    Feld::ImageDownload download(require_device(_system), image);
    try {
        // The waiter exists before StartDownload is called, so an outcome that arrives at once is
        // not missed.
        AwaitedStep step(event_source(download), kImageEvents, _wait);

        download.StartDownload();
        const std::optional<QueuedEvent> downloaded = step.await(timeout, kDownloadOutcomes);
        if (!downloaded)
            throw timed_out("downloading", QStringLiteral("download"));
        // The other three download outcomes end up here; the event number in the log line tells
        // them apart.
        if (downloaded->message != Events::DOWNLOAD_FINISHED)
            throw DeviceFailure(
                QStringLiteral("[DL] Download failed '%1' (event=%2, args=%3)")
                    .arg(name, QString::number(downloaded->message), format_event_args(downloaded->args)),
                FailureWords::download_failed(name, *downloaded));

        // Reached only after DOWNLOAD_FINISHED. The same waiter goes on watching, so a quick
        // verify result is caught without a new subscription.
        download.StartVerify();
        const std::optional<QueuedEvent> verified = step.await(timeout, kVerifyOutcomes);
        if (!verified)
            throw timed_out("verifying", QStringLiteral("verify"));
        if (verified->message != Events::VERIFY_SUCCESS)
            throw DeviceFailure(
                QStringLiteral("[DL] Verify failed '%1' (args=%2)").arg(name, format_event_args(verified->args)),
                FailureWords::verify_failed(name, *verified));
    } catch (const WaitAbandoned&) {
        // Either wait can be abandoned; both give this one text, which names no phase.
        throw DeviceFailure(
            QStringLiteral("[DL] Download of '%1' interrupted.").arg(name), FailureWords::interrupted(name));
    }
}
