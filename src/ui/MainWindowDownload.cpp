// Start-up download handlers of MainWindow, and the shut-down of its worker threads.

#include "ui/MainWindow.h"

#include "device/StatusTexts.h"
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
#include <QThread>

#include <algorithm>
#include <utility>

void MainWindow::start_startup_download()
{
    if (_dl_thread || _download_started || _closing)
        return;
    _download_started = true;
    _log(QStringLiteral("[Startup] Downloading all images to device..."));
    lbl_dl->setText(QStringLiteral("Downloading all images (download+verify each)..."));
    pbar_dl->setValue(0);
    status_fields->set_images(StatusText::images_downloading(1, static_cast<int>(images.size())));

    _dl_worker = new DownloadAllWorker(feld(), images, _per_image_timeout_s);
    _dl_thread = make_worker_thread(_dl_worker);
    connect(_dl_worker, &DownloadAllWorker::log, this, &MainWindow::_log);
    connect(_dl_worker, &DownloadAllWorker::progress, this, &MainWindow::_on_dl_progress);
    connect(_dl_worker, &DownloadAllWorker::finished, this, &MainWindow::_on_dl_finished);
    _dl_thread->start();
}

void MainWindow::_on_dl_progress(int done, int total)
{
    pbar_dl->setRange(0, total);
    pbar_dl->setValue(done);
    lbl_dl->setText(QStringLiteral("Downloaded %1/%2").arg(done).arg(total));
    status_fields->set_images(StatusText::images_downloading(std::min(done + 1, total), total));
}

void MainWindow::_on_dl_finished(bool ok, const QString& message, const ImageTableMap& table_map)
{
    _log(QStringLiteral("[Startup] %1 - %2").arg(ok ? QStringLiteral("OK") : QStringLiteral("FAIL"), message));
    if (ok) {
        image_table_map = table_map;
        btn_play->setEnabled(true);
        lbl_dl->setText(QStringLiteral("Startup download complete. Ready to play."));
        status_fields->set_images(StatusText::images_ready());
    } else {
        btn_play->setEnabled(false);
        lbl_dl->setText(QStringLiteral("Startup download FAILED. See log."));
        // A bar stopped part-way in its usual colour reads as a download still running.
        for (QWidget* widget : { static_cast<QWidget*>(lbl_dl), static_cast<QWidget*>(pbar_dl) }) {
            QPalette palette = widget->palette();
            const QColor error = UiColours::error(palette);
            palette.setColor(QPalette::WindowText, error);
            palette.setColor(QPalette::Highlight, error);
            widget->setPalette(palette);
        }
        status_fields->set_images(StatusText::images_failed(), true);
    }
    _reaper->wind_up(std::exchange(_dl_thread, nullptr), std::exchange(_dl_worker, nullptr),
        static_cast<int>(Timeouts::kThreadWindUp.count()));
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
