// Start-up download handlers of MainWindow, and the shut-down of its worker threads.

#include "ui/MainWindow.h"

#include "workers/DownloadAllWorker.h"
#include "workers/PlayWorker.h"
#include "workers/ThreadReaper.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>

namespace {

constexpr int kThreadWindUpMs = 2000;
// At exit the disconnect has ended the device operations; this only bounds a stuck worker.
constexpr int kShutDownWaitMs = 3000;

} // namespace

void MainWindow::start_startup_download()
{
    if (dl_thread || _download_started || _closing)
        return;
    _download_started = true;
    _log(QStringLiteral("[Startup] Downloading all images to device..."));
    lbl_dl->setText(QStringLiteral("Downloading all images (download+verify each)..."));
    pbar_dl->setValue(0);

    dl_thread = new QThread;
    dl_worker = new DownloadAllWorker(feld(), images, _per_image_timeout_s);
    dl_worker->moveToThread(dl_thread);
    connect(dl_thread, &QThread::started, dl_worker, &DownloadAllWorker::run);
    connect(dl_worker, &DownloadAllWorker::log, this, &MainWindow::_log);
    connect(dl_worker, &DownloadAllWorker::progress, this, &MainWindow::_on_dl_progress);
    connect(dl_worker, &DownloadAllWorker::finished, this, &MainWindow::_on_dl_finished);
    dl_thread->start();
}

void MainWindow::_on_dl_progress(int done, int total)
{
    pbar_dl->setRange(0, total);
    pbar_dl->setValue(done);
    lbl_dl->setText(QStringLiteral("Downloaded %1/%2").arg(done).arg(total));
}

void MainWindow::_on_dl_finished(bool ok, const QString& message, const ImageTableMap& table_map)
{
    _log(QStringLiteral("[Startup] %1 - %2").arg(ok ? QStringLiteral("OK") : QStringLiteral("FAIL"), message));
    if (ok) {
        image_table_map = table_map;
        btn_play->setEnabled(true);
        lbl_dl->setText(QStringLiteral("Startup download complete. Ready to play."));
    } else {
        btn_play->setEnabled(false);
        lbl_dl->setText(QStringLiteral("Startup download FAILED. See log."));
    }
    _reaper->wind_up(dl_thread, dl_worker, kThreadWindUpMs);
    dl_thread = nullptr;
    dl_worker = nullptr;
}

int MainWindow::stray_threads() const { return _reaper->kept(); }

void MainWindow::_shut_down_workers() noexcept
{
    // A closed window asked already, before the disconnect; asking again now could only fail.
    if (!_closing)
        _request_playback_stop();
    _reaper->adopt(dl_thread, dl_worker);
    _reaper->adopt(play_thread, play_worker);
    dl_thread = nullptr;
    dl_worker = nullptr;
    play_thread = nullptr;
    play_worker = nullptr;
    _reaper->shut_down(kShutDownWaitMs);
}
