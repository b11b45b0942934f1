// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/AmplifierSwitch.h"

#include "device/DeviceCall.h"
#include "device/DeviceSession.h"

namespace {

QString failure_line(const char* prefix, const QString& error)
{
    return QStringLiteral("%1 %2").arg(QLatin1String(prefix), error);
}

} // namespace

bool AmplifierSwitch::set(DeviceSession& session, bool state, const LogLine& log)
{
    const bool amp_switched = guard_device_call([&] { session.enable_amplifier(state); },
        [&](const QString& error) { log(failure_line("[AMP] Failed:", error)); });
    if (amp_switched) {
        _amp_state = state;
        _amp_confirmed = state;
        const bool rf_switched = guard_device_call([&] { session.enable_rf_channels(state); },
            [&](const QString& error) { log(failure_line("[AMP] EnableRFChannels not applied:", error)); });
        _rf_state = rf_switched ? std::optional<bool>(state) : std::nullopt;
        return true;
    }
    _amp_state.reset();
    // The failure line above says enough; this one only takes the outputs down.
    if (!state) {
        const bool rf_off = guard_device_call([&] { session.enable_rf_channels(false); }, [](const QString&) {});
        _rf_state = rf_off ? std::optional<bool>(false) : std::nullopt;
    }
    return false;
}
