// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/DeviceReport.h"

#include <QString>

#include <functional>
#include <optional>

class DeviceSession;

/// The amplifier switch and the RF channels that follow it, with what the device last confirmed.
///
/// Switching sends EnableAmplifier and then, when that succeeded, EnableRFChannels for both pairs.
/// Off must mean no RF out: when switching the amplifier off fails, the RF channels are switched off
/// all the same. Switching on never enables RF outputs behind an amplifier in an unknown state.
/// Failures go to the log as the activity log shows them ("[AMP] Failed: {error}", "[AMP]
/// EnableRFChannels not applied: {error}"); nothing raises.
///
/// The thread that owns the session's RF calls.
class AmplifierSwitch {
public:
    /// Switches to `state`, reporting each failure line to `report`. Returns true when the device
    /// took the amplifier call.
    bool set(DeviceSession& session, bool state, const ReportSink& report);

    /// The amplifier as the last switch left it; empty after a switch that failed.
    std::optional<bool> amplifier() const { return _amp_state; }
    /// The RF channels as the last switch left them; empty when that is not known.
    std::optional<bool> rf_channels() const { return _rf_state; }
    /// The last amplifier state the device confirmed (off at first).
    bool confirmed() const { return _amp_confirmed; }
    /// Why the last switch left a state unknown, also where no line reported it.
    const std::optional<Failure>& failure() const { return _failure; }

private:
    std::optional<bool> _amp_state;
    std::optional<bool> _rf_state;
    bool _amp_confirmed = false;
    std::optional<Failure> _failure;
};
