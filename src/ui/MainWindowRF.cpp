// SPDX-License-Identifier: GPL-3.0-or-later
// RF handlers of MainWindow: DDS power, channel amplitudes, the amplifier switch and the defaults.
//
// Every handler calls the library at once on the GUI thread and reports a raised error as one
// log line of its own; the sliders keep the operator's values whatever the device did, since the
// device is never read back. The amplifier switch is the exception: its box shows what the device
// last confirmed, and switching off always tries to take the RF outputs down too.

#include "device/DeviceCall.h"
#include "device/DeviceSession.h"
#include "device/DeviceState.h"
#include "device/SelectorTexts.h"
#include "ui/MainWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QSignalBlocker>
#include <QSlider>

#include <algorithm>
#include <vector>

void MainWindow::_apply_defaults()
{
    // The amplitude updates below report their own failures; this one would only repeat them.
    guard_device_call([this] { _session->set_amplitude_control_independent(); }, [](const QString&) {});
    on_dds_changed(sld_dds->value());
    on_ch1_changed(sld_ch1->value());
    on_ch2_changed(sld_ch2->value());
    // Unticked already, so no toggle is logged; the device is switched off explicitly below.
    chk_amp->setChecked(false);
    _set_amp(false, false);

    cmb_clock_source->setCurrentText(SelectorText::kImageFileClock);
    cmb_trigger->setCurrentText(SelectorText::kContinuous);
}

template <class Apply> void MainWindow::_apply_rf(Apply apply)
{
    bool failed = false;
    apply([this, &failed](const Report& line) {
        failed = failed || line.is_failure();
        _log_report(line, FailureBanner::Source::RF);
    });
    if (!failed)
        _succeeded(FailureBanner::Source::RF);
}

void MainWindow::on_dds_changed(int value)
{
    _apply_rf([this, value](const ReportSink& sink) { _session->apply_dds_power(value, sink); });
}

void MainWindow::on_ch1_changed(int value)
{
    _apply_rf([this, value](const ReportSink& sink) { _session->apply_amplitude(1, value, sink); });
}

void MainWindow::on_ch2_changed(int value)
{
    _apply_rf([this, value](const ReportSink& sink) { _session->apply_amplitude(2, value, sink); });
}

void MainWindow::on_amp_toggle(bool state) { _set_amp(state, true); }

void MainWindow::_set_amp(bool state, bool toggled)
{
    std::vector<Failure> logged;
    const bool taken = _session->apply_amplifier(
        state,
        [this, &logged](const Report& line) {
            if (line.failure)
                logged.push_back(*line.failure);
            _log_report(line, FailureBanner::Source::RF);
        },
        toggled);
    if (!taken) {
        // Back to what the device last confirmed, without sending anything.
        const QSignalBlocker quiet(chk_amp);
        chk_amp->setChecked(_session->state().snapshot().rf.amplifier_confirmed);
    }
    // A failure no line reported (the RF channels that would not switch off behind an amplifier
    // that would not either) is shown all the same: RF may still be out.
    const std::optional<Failure> unknown = _session->state().snapshot().rf.failure;
    if (unknown && std::find(logged.cbegin(), logged.cend(), *unknown) == logged.cend())
        _show_failure(*unknown, FailureBanner::Source::RF);
    else if (logged.empty())
        _succeeded(FailureBanner::Source::RF);
    _show_state();
}
