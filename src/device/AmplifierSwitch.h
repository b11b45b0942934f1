// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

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
    using LogLine = std::function<void(const QString&)>;

    /// Switches to `state`. Returns true when the device took the amplifier call.
    bool set(DeviceSession& session, bool state, const LogLine& log);

    /// The amplifier as the last switch left it; empty after a switch that failed.
    std::optional<bool> amplifier() const { return _amp_state; }
    /// The RF channels as the last switch left them; empty when that is not known.
    std::optional<bool> rf_channels() const { return _rf_state; }
    /// The last amplifier state the device confirmed (off at first).
    bool confirmed() const { return _amp_confirmed; }

private:
    std::optional<bool> _amp_state;
    std::optional<bool> _rf_state;
    bool _amp_confirmed = false;
};
