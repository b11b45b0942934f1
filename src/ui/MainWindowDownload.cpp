// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up download handlers of MainWindow, and the shut-down of its worker threads.

#include "ui/MainWindow.h"

#include "device/DeviceSession.h"
#include "device/DeviceState.h"
#include "device/Timeouts.h"
#include "ui/StatusFields.h"
#include "ui/UiColours.h"
#include "workers/DownloadAllWorker.h"
#include "workers/PlaybackController.h"
#include "workers/ThreadReaper.h"
#include "workers/WorkerThread.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

// Lines added to the log per event: a few milliseconds' work, with their layout.
constexpr qsizetype kLinesPerEvent = 50;

} // namespace

void MainWindow::start_startup_download()
{
    if (_dl_thread || _download_started || _closing)
        return;
    _download_started = true;
    _log(QStringLiteral("[Startup] Downloading all images to device..."));
    lbl_dl->setText(QStringLiteral("Downloading all images (download+verify each)..."));
    pbar_dl->setValue(0);

    _dl_worker = new DownloadAllWorker(_session, images, _per_image_timeout_s);
    _dl_thread = make_worker_thread(_dl_worker);
    // Reports come a batch per queued event: a worker faster than the GUI thread then costs one
    // layout and one repaint of the label and bar per batch, not per image.
    connect(_dl_worker, &DownloadAllWorker::reports_ready, this, &MainWindow::_on_dl_reports);
    connect(_dl_worker, &DownloadAllWorker::failed, this, [this](const Failure& failure) { _dl_failure = failure; });
    connect(_dl_worker, &DownloadAllWorker::finished, this, &MainWindow::_on_dl_outcome);
    _dl_look = new QTimer(this);
    connect(_dl_look, &QTimer::timeout, this, &MainWindow::_look_at_download);
    _dl_look->start(kDownloadLookMs);
    _dl_thread->start();
}

void MainWindow::_look_at_download()
{
    if (!_dl_worker) {
        _dl_look->stop();
        return;
    }
    _take_dl_reports();
    _show_dl_reports();
    if (_session->state().version() != _shown_version)
        _show_state();
}

void MainWindow::_on_dl_progress(int done, int total)
{
    // A progress bar repaints itself at once for every new value; painted with the rest of the
    // window in the next pass, a step costs one paint however many reports came.
    pbar_dl->setUpdatesEnabled(false);
    pbar_dl->setRange(0, total);
    pbar_dl->setValue(done);
    pbar_dl->setUpdatesEnabled(true);
    lbl_dl->setText(QStringLiteral("Downloaded %1/%2").arg(done).arg(total));
}

void MainWindow::_on_dl_reports()
{
    // At most one showing per pace: meanwhile the reports gather in the worker's batch, which then
    // wakes this thread no more, and the window is laid out and painted once for all of them.
    if (_dl_shown.isValid() && !_dl_shown.hasExpired(qint64 { kPaceMs })) {
        if (!_dl_pace_armed) {
            _dl_pace_armed = true;
            QTimer::singleShot(std::max<qint64>(0, qint64 { kPaceMs } - _dl_shown.elapsed()), this, [this] {
                _dl_pace_armed = false;
                _on_dl_reports();
            });
        }
        return;
    }
    _dl_shown.start();
    _drain_dl_reports();
}

void MainWindow::_drain_dl_reports()
{
    _dl_drain_queued = false;
    _take_dl_reports();
    _show_dl_reports();
}

void MainWindow::_on_dl_outcome(bool ok, const QString& message, const ImageTableMap& table_map)
{
    _take_dl_reports();
    _dl_outcome = DownloadOutcome { ok, message, table_map };
    _show_dl_reports();
}

void MainWindow::_take_dl_reports()
{
    if (!_dl_worker)
        return;
    DownloadAllWorker::Reports taken = _dl_worker->take_reports();
    _dl_pending.lines << taken.lines;
    if (taken.total >= 0) {
        _dl_pending.done = taken.done;
        _dl_pending.total = taken.total;
    }
}

void MainWindow::_show_dl_reports()
{
    // A share of the lines, then the event loop gets its turn: a burst of reports never holds
    // the window for longer than one share and one repaint.
    if (!_dl_pending.lines.isEmpty()) {
        QScrollBar* scroll = log->verticalScrollBar();
        const bool at_bottom = scroll->value() == scroll->maximum();
        const qsizetype shown = std::min(_dl_pending.lines.size(), kLinesPerEvent);
        {
            // One layout of the log for the share.
            QTextCursor batch(log->document());
            batch.beginEditBlock();
            for (qsizetype i = 0; i < shown; ++i)
                _log(_dl_pending.lines.at(i));
            batch.endEditBlock();
        }
        _dl_pending.lines.remove(0, shown);
        if (at_bottom)
            scroll->setValue(scroll->maximum());
    }
    if (_dl_pending.total >= 0) {
        _on_dl_progress(_dl_pending.done, _dl_pending.total);
        _dl_pending.done = _dl_pending.total = -1;
    }
    if (!_dl_pending.lines.isEmpty()) {
        if (!_dl_drain_queued) {
            _dl_drain_queued = true;
            QMetaObject::invokeMethod(this, &MainWindow::_drain_dl_reports, Qt::QueuedConnection);
        }
        return;
    }
    // Waits for the lines before it, so the outcome's line and text come after all of them.
    if (_dl_outcome) {
        const DownloadOutcome outcome = *std::exchange(_dl_outcome, std::nullopt);
        _on_dl_finished(outcome.ok, outcome.message, outcome.table_map);
    }
}

void MainWindow::_on_dl_finished(bool ok, const QString& message, const ImageTableMap& table_map)
{
    // The session holds the table the download read: the same one `table_map` carries.
    Q_UNUSED(table_map);
    const QString line
        = QStringLiteral("[Startup] %1 - %2").arg(ok ? QStringLiteral("OK") : QStringLiteral("FAIL"), message);
    _log_report(ok ? plain_report(line) : _failure_line(line, std::exchange(_dl_failure, std::nullopt), message),
        FailureBanner::Source::Images);
    if (ok)
        _succeeded(FailureBanner::Source::Images);
    _dl_succeeded = ok;
    if (ok) {
        lbl_dl->setText(QStringLiteral("Startup download complete. Ready to play."));
    } else {
        lbl_dl->setText(QStringLiteral("Startup download FAILED. See log."));
        // A bar stopped part-way in its usual colour reads as a download still running.
        for (QWidget* widget : { static_cast<QWidget*>(lbl_dl), static_cast<QWidget*>(pbar_dl) }) {
            QPalette palette = widget->palette();
            const QColor error = UiColours::error(palette);
            palette.setColor(QPalette::WindowText, error);
            palette.setColor(QPalette::Highlight, error);
            widget->setPalette(palette);
        }
    }
    _reaper->wind_up(std::exchange(_dl_thread, nullptr), std::exchange(_dl_worker, nullptr),
        static_cast<int>(Timeouts::kThreadWindUp.count()));
    if (_dl_look)
        _dl_look->stop();
    _show_state();
}

int MainWindow::stray_threads() const { return _reaper->kept(); }

void MainWindow::_shut_down_workers() noexcept
{
    // A closed window asked already, before the disconnect; asking again now could only fail.
    if (!_closing)
        _playback->request_stop_quietly();
    _reaper->adopt(std::exchange(_dl_thread, nullptr), std::exchange(_dl_worker, nullptr));
    _playback->hand_over();
    _reaper->shut_down(static_cast<int>(Timeouts::kExitBound.count()));
}
