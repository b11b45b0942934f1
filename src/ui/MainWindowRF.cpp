// SPDX-License-Identifier: GPL-3.0-or-later
// RF handlers of MainWindow: DDS power, channel amplitudes, the amplifier switch and the defaults.
//
// Every handler calls the library at once on the GUI thread and reports a raised error as one
// log line of its own; the sliders keep the operator's values whatever the device did, since the
// device is never read back. The amplifier switch is the exception: its box shows what the device
// last confirmed, and switching off always tries to take the RF outputs down too.

#include "device/DeviceCall.h"
#include "device/DeviceSession.h"
#include "device/SelectorTexts.h"
#include "device/StatusTexts.h"
#include "ui/MainWindow.h"
#include "ui/StatusFields.h"

#include <QCheckBox>
#include <QComboBox>
#include <QSignalBlocker>
#include <QSlider>

namespace {

QString failure_line(const char* prefix, const QString& error)
{
    return QStringLiteral("%1 %2").arg(QLatin1String(prefix), error);
}

} // namespace

void MainWindow::_apply_defaults()
{
    // The amplitude updates below report their own failures; this one would only repeat them.
    guard_device_call([this] { _session->set_amplitude_control_independent(); }, [](const QString&) {});
    on_dds_changed(sld_dds->value());
    on_ch1_changed(sld_ch1->value());
    on_ch2_changed(sld_ch2->value());
    // Unticked already, so no toggle is logged; the device is switched off explicitly below.
    chk_amp->setChecked(false);
    _set_amp(false);

    cmb_clock_source->setCurrentText(SelectorText::kImageFileClock);
    cmb_trigger->setCurrentText(SelectorText::kContinuous);
}

void MainWindow::on_dds_changed(int value)
{
    guard_device_call([&] { _session->set_dds_power(value); },
        [this](const QString& error) { _log(failure_line("[DDS] Failed:", error)); });
}

void MainWindow::on_ch1_changed(int value)
{
    guard_device_call([&] { _session->set_channel_amplitude(ch1, value); },
        [this](const QString& error) { _log(failure_line("[CH1] Failed:", error)); });
}

void MainWindow::on_ch2_changed(int value)
{
    guard_device_call([&] { _session->set_channel_amplitude(ch2, value); },
        [this](const QString& error) { _log(failure_line("[CH2] Failed:", error)); });
}

void MainWindow::on_amp_toggle(bool state)
{
    _log(QStringLiteral("[AMP] Toggle -> %1").arg(state ? QStringLiteral("True") : QStringLiteral("False")));
    _set_amp(state);
}

void MainWindow::_set_amp(bool state)
{
    if (!_amp_switch.set(*_session, state, [this](const QString& line) { _log(line); })) {
        // Back to what the device last confirmed, without sending anything.
        const QSignalBlocker quiet(chk_amp);
        chk_amp->setChecked(_amp_switch.confirmed());
    }
    _show_amplifier_state();
}

void MainWindow::_show_amplifier_state()
{
    const std::optional<bool> amplifier = _amp_switch.amplifier();
    const std::optional<bool> rf_channels = _amp_switch.rf_channels();
    status_fields->set_amplifier(StatusText::amplifier(amplifier, rf_channels), !amplifier || !rf_channels);
}
