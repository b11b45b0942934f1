// Playback and start-up download handlers of MainWindow.

#include "ui/MainWindow.h"

void MainWindow::start_startup_download()
{
    // The start-up download worker arrives with its own change.
}

void MainWindow::on_play() { }

void MainWindow::on_stop() { }

void MainWindow::on_stop_style_changed(const QString& style) { Q_UNUSED(style); }

void MainWindow::_request_playback_stop() noexcept
{
    // No playback worker exists yet; with one, this asks it to stop and ignores a failure.
}
