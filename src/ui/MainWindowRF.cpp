// RF handlers of MainWindow: DDS power, channel amplitudes, the amplifier switch and the defaults.

#include "ui/MainWindow.h"

void MainWindow::_apply_defaults()
{
    _last_clock_source = QStringLiteral("Image file clock");
    _last_trigger_mode = QStringLiteral("Continuous");
    // The RF defaults sent to the device arrive with the RF controls' change.
}

void MainWindow::on_dds_changed(int value) { Q_UNUSED(value); }

void MainWindow::on_ch1_changed(int value) { Q_UNUSED(value); }

void MainWindow::on_ch2_changed(int value) { Q_UNUSED(value); }

void MainWindow::on_amp_toggle(bool state) { Q_UNUSED(state); }
