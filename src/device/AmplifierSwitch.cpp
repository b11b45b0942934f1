// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/AmplifierSwitch.h"

#include "device/DeviceCall.h"
#include "device/DeviceSession.h"

namespace {

// Runs `call`; a failure goes into `failure` and, with `prefix`, to `report` as one line.
template <class Call>
bool attempt(Call call, const char* prefix, const ReportSink& report, std::optional<Failure>& failure)
{
    try {
        call();
        return true;
    } catch (const std::exception& error) {
        failure = failure_of(error);
    } catch (...) {
        failure = unknown_failure();
    }
    if (prefix)
        report(failure_report(QStringLiteral("%1 %2").arg(QLatin1String(prefix),
                                  failure->library_text.isEmpty() ? failure->words : failure->library_text),
            *failure));
    return false;
}

} // namespace

bool AmplifierSwitch::set(DeviceSession& session, bool state, const ReportSink& report)
{
    _failure.reset();
    if (attempt([&] { session.enable_amplifier(state); }, "[AMP] Failed:", report, _failure)) {
        _amp_state = state;
        _amp_confirmed = state;
        const bool rf_switched = attempt(
            [&] { session.enable_rf_channels(state); }, "[AMP] EnableRFChannels not applied:", report, _failure);
        _rf_state = rf_switched ? std::optional<bool>(state) : std::nullopt;
        return true;
    }
    _amp_state.reset();
    // The failure line above says enough; this one only takes the outputs down.
    if (!state) {
        std::optional<Failure> rf_failure;
        const bool rf_off = attempt([&] { session.enable_rf_channels(false); }, nullptr, report, rf_failure);
        _rf_state = rf_off ? std::optional<bool>(false) : std::nullopt;
        // No line says this one, yet it is what matters now: RF may still be out.
        if (!rf_off) {
            Failure both = *rf_failure;
            const QString rf_words = rf_failure->library_text.isEmpty() ? rf_failure->words : rf_failure->library_text;
            const QString amp_words = _failure->library_text.isEmpty() ? _failure->words : _failure->library_text;
            both.subject = QStringLiteral("RF channels");
            both.words = QStringLiteral("The RF channels could not be switched off either: %1. The amplifier did not "
                                        "switch off (%2), so RF output may still be on.")
                             .arg(rf_words, amp_words);
            _failure = both;
        }
    }
    return false;
}
