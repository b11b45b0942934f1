// RF handlers of MainWindow: DDS power, channel amplitudes, the amplifier switch and the defaults.
//
// Every handler calls the library at once on the GUI thread and reports a raised error as one
// log line of its own; the widgets keep the operator's values whatever the device did, since the
// device is never read back.

#include "device/DeviceHandles.h"
#include "ui/MainWindow.h"

#include <feld/SignalPath.h>

#include <QCheckBox>
#include <QComboBox>
#include <QSlider>

#include <exception>

namespace {

QString failure_line(const char* prefix, const std::exception& error)
{
    return QStringLiteral("%1 %2").arg(QLatin1String(prefix), QString::fromUtf8(error.what()));
}

} // namespace

void MainWindow::_apply_defaults()
{
    try {
        require_device(sp)->SwitchRFAmplitudeControlSource(Feld::SignalPath::AmplitudeControl::INDEPENDENT);
    } catch (const std::exception&) {
        // The amplitude updates below report their own failures; this one would only repeat them.
    }
    on_dds_changed(sld_dds->value());
    on_ch1_changed(sld_ch1->value());
    on_ch2_changed(sld_ch2->value());
    // Unticked already, so no toggle is logged; the device is switched off explicitly below.
    chk_amp->setChecked(false);
    _set_amp(false);

    cmb_clock_source->setCurrentText(QStringLiteral("Image file clock"));
    cmb_trigger->setCurrentText(QStringLiteral("Continuous"));
    _last_clock_source = QStringLiteral("Image file clock");
    _last_trigger_mode = QStringLiteral("Continuous");
}

void MainWindow::on_dds_changed(int value)
{
    try {
        require_device(sp)->UpdateDDSPowerLevel(Feld::Percent(value));
    } catch (const std::exception& error) {
        _log(failure_line("[DDS] Failed:", error));
    }
}

void MainWindow::on_ch1_changed(int value)
{
    try {
        require_device(sp)->UpdateRFAmplitude(
            Feld::SignalPath::AmplitudeControl::INDEPENDENT, Feld::Percent(value), ch1);
    } catch (const std::exception& error) {
        _log(failure_line("[CH1] Failed:", error));
    }
}

void MainWindow::on_ch2_changed(int value)
{
    try {
        require_device(sp)->UpdateRFAmplitude(
            Feld::SignalPath::AmplitudeControl::INDEPENDENT, Feld::Percent(value), ch2);
    } catch (const std::exception& error) {
        _log(failure_line("[CH2] Failed:", error));
    }
}

void MainWindow::on_amp_toggle(bool state)
{
    _log(QStringLiteral("[AMP] Toggle -> %1").arg(state ? QStringLiteral("True") : QStringLiteral("False")));
    _set_amp(state);
}

void MainWindow::_set_amp(bool state)
{
    try {
        require_device(sf)->EnableAmplifier(state);
    } catch (const std::exception& error) {
        // RF outputs without a known amplifier state are left as they are.
        _log(failure_line("[AMP] Failed:", error));
        return;
    }
    try {
        require_device(sf)->EnableRFChannels(state, state);
    } catch (const std::exception& error) {
        _log(failure_line("[AMP] EnableRFChannels not applied:", error));
    }
}
