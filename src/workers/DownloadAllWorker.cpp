// SPDX-License-Identifier: GPL-3.0-or-later
#include "workers/DownloadAllWorker.h"

#include "device/DeviceSession.h"
#include "device/HeldWakes.h"
#include "device/ProjectDownload.h"

#include <QThread>

#include <chrono>
#include <utility>

namespace {

// Downloads a set of images in one blocking run and reports on the way. Each report is stored
// under a lock, for take_reports() to fetch in one go, and is also sent as a signal through
// HeldWakes. The reports_ready signal goes out just for a report that finds the store empty, so a
// reader is not woken again for a batch it has yet to take.
constexpr std::chrono::milliseconds kWaitSlice { 500 };

bool interrupted() { return QThread::currentThread()->isInterruptionRequested(); }

} // namespace

DownloadAllWorker::DownloadAllWorker(std::shared_ptr<DeviceSession> session, std::vector<FipImageRef> images_,
    double per_image_timeout_s, QObject* parent)
    : QObject(parent)
    , _session(session ? std::move(session) : std::make_shared<DeviceSession>())
    , images(std::move(images_))
    , timeout(per_image_timeout_s)
{
    // Queued signals between threads can carry only registered types.
    qRegisterMetaType<ImageTableMap>();
    qRegisterMetaType<Failure>();
}

void DownloadAllWorker::run()
{
    std::vector<Feld::Image> project;
    project.reserve(images.size());
    for (const FipImageRef& image : images)
        project.push_back(image.image_obj);
    DownloadOutcome outcome;
    {
        // The window hears of each image once the next one's transfer runs, not on the way to it.
        const HeldWakes held;
        outcome = download_project(
            *_session, project, std::chrono::duration<double>(timeout), StepWait { kWaitSlice, {}, interrupted },
            [this](const Report& line) { _report_line(line.text); },
            [this](int done, int total) { _report_progress(done, total); });
    }
    // A failure is told before the end, and finished() follows in either case.
    if (outcome.failure)
        Q_EMIT failed(*outcome.failure);
    Q_EMIT finished(outcome.ok, outcome.message, outcome.table);
}

DownloadAllWorker::Reports DownloadAllWorker::take_reports()
{
    std::lock_guard lock(_reports_lock);
    // Leaves the store empty, so the next report announces itself again.
    return std::exchange(_reports, Reports {});
}

template <typename Change> bool DownloadAllWorker::_add_report(Change change)
{
    std::lock_guard lock(_reports_lock);
    // Read under the same lock as the change, so that no take_reports() can slip in between.
    const bool was_empty = _reports.empty();
    change(_reports);
    return was_empty;
}

void DownloadAllWorker::_report_line(const QString& line)
{
    const bool first = _add_report([&line](Reports& reports) { reports.lines << line; });
    // Every signal held alike, so that they keep their order.
    HeldWakes::send([this, first, line] {
        if (first)
            Q_EMIT reports_ready();
        Q_EMIT log(line);
    });
}

void DownloadAllWorker::_report_progress(int done, int total)
{
    const bool first = _add_report([done, total](Reports& reports) {
        // Newer counts replace the older ones, whereas lines add up.
        reports.done = done;
        reports.total = total;
    });
    HeldWakes::send([this, first, done, total] {
        if (first)
            Q_EMIT reports_ready();
        Q_EMIT progress(done, total);
    });
}
