// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/ProjectDownload.h"

#include "device/DeviceSession.h"
#include "device/DeviceState.h"
#include "device/FailureWords.h"
#include "device/HeldWakes.h"
#include "device/ImageTransfer.h"

#include <exception>
#include <memory>

namespace {

// Sets phase, index and total in one change, so they belong to the same step. The index counts
// from 1.
void show_downloading(DeviceSession& session, int index, int total)
{
    session.state().change([index, total](DeviceState& state) {
        state.images.phase = ImagesState::Phase::Downloading;
        state.images.index = index;
        state.images.total = total;
    });
}

} // namespace

// Everything that can fail on the way to the table runs inside one try block; the session's state
// is settled after it, from the outcome alone. An empty list skips the loop, still reads the table
// and ends as a success.
DownloadOutcome download_project(DeviceSession& session, const std::vector<Feld::Image>& images,
    std::chrono::duration<double> phase_timeout, const StepWait& wait, const ReportSink& line,
    const std::function<void(int done, int total)>& progress)
{
    const int total = static_cast<int>(images.size());
    DownloadOutcome outcome;
    try {
        // Shown before the transfer object is built, so a failure there already finds the session
        // in its downloading phase.
        show_downloading(session, 1, total);
        const ImageTransfer transfer(session.feld(), phase_timeout, wait);
        for (int number = 1; number <= total; ++number) {
            const Feld::Image& image = images[static_cast<std::size_t>(number - 1)];
            // A client that gave up between images starts no further transfer.
            if (wait.abandoned && wait.abandoned()) {
                const QString name = QString::fromStdString(image.Name());
                throw DeviceFailure(
                    QStringLiteral("[DL] Download of '%1' interrupted.").arg(name), FailureWords::interrupted(name));
            }
            // The first image was announced to the state before the loop; repeating it would only
            // cause a second, identical change.
            if (number > 1)
                show_downloading(session, number, total);
            line(plain_report(QStringLiteral("[DL] %1/%2 Download+Verify: %3")
                                  .arg(number)
                                  .arg(total)
                                  .arg(QString::fromStdString(image.Name()))));
            // A raise here leaves the loop, so progress is not called for the failed image and no
            // later one is started. An exception from the line or progress callback ends the run
            // in the same way.
            transfer.download_and_verify(image);
            if (progress)
                progress(number, total);
        }
        // No step is awaited next: what the thread holds back goes before the table is read.
        HeldWakes::release();
        // The table is part of the result: if reading it raises, the run counts as failed although
        // each image was verified.
        outcome.table = build_image_table_map(session.feld());
        outcome.ok = true;
        outcome.message = QStringLiteral("All images downloaded+verified.");
    } catch (const std::exception& error) {
        outcome.message = QString::fromUtf8(error.what());
        outcome.failure = failure_of(error);
    } catch (...) {
        outcome.message = QStringLiteral("Unknown error during the download.");
        outcome.failure = unknown_failure();
        // Replaces the general words, so that the failure and the outcome's message say the same.
        outcome.failure->words = outcome.message;
    }
    if (outcome.ok) {
        // A separate copy for the session, shared as const; the outcome keeps its own table for
        // the caller. It is made before the change, which then only moves a pointer.
        auto table = std::make_shared<const ImageTableMap>(outcome.table);
        // Phase and table are set in one change, so Ready does not appear without its table.
        session.state().change([&table](DeviceState& state) {
            state.images.phase = ImagesState::Phase::Ready;
            state.images.table = std::move(table);
        });
    } else {
        session.state().change([](DeviceState& state) { state.images.phase = ImagesState::Phase::Failed; });
        // Without ok the run came through one of the catch blocks, and both set the failure, so
        // the dereference has a value.
        session.state().note(failure_report(outcome.message, *outcome.failure));
    }
    return outcome;
}
