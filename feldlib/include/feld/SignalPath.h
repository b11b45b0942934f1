// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "feld/Units.h"

#include <memory>

namespace Feld {

class FeldSystem;

/// RF signal path controls of a connected system. Every call blocks for the link's
/// time and raises Feld::Error on failure (no connection, a value out of range, a
/// channel the synthesiser lacks). The returned bool is true when the device took the
/// setting.
class SignalPath {
public:
    /// What sets the RF amplitude of a channel.
    enum class AmplitudeControl { OFF = 0, EXTERNAL = 1, WAVEFORM = 2, INDEPENDENT = 3 };
    /// Whether a compensation applies: 1 (ACTIVE) means on.
    enum class Compensation { BYPASS = 0, ACTIVE = 1 };

    /// Raises Feld::Error for an empty handle or a system that is not connected.
    explicit SignalPath(std::shared_ptr<FeldSystem> system);

    bool SwitchRFAmplitudeControlSource(AmplitudeControl src, RFChannel chan = RFChannel(RFChannel::all));
    /// DDS power, 0 to 100 %.
    bool UpdateDDSPowerLevel(Percent power);
    /// RF amplitude of one channel (or all), 0 to 100 %.
    bool UpdateRFAmplitude(AmplitudeControl src, Percent ampl, RFChannel chan = RFChannel(RFChannel::all));
    /// Turns the amplitude and phase compensation of the image path on or off.
    bool EnableImagePathCompensation(Compensation amplComp, Compensation phaseComp);

private:
    std::shared_ptr<FeldSystem> _sys;
};

const char* ToString(SignalPath::AmplitudeControl v);
const char* ToString(SignalPath::Compensation v);

/// System functions of a connected system. Same rules as SignalPath.
class SystemFunc {
public:
    /// Raises Feld::Error for an empty handle or a system that is not connected.
    explicit SystemFunc(std::shared_ptr<FeldSystem> system);

    bool EnableAmplifier(bool en);
    /// Enables the RF outputs of channels 1-2 and of channels 3-4.
    bool EnableRFChannels(bool chan1_2, bool chan3_4);

private:
    std::shared_ptr<FeldSystem> _sys;
};

} // namespace Feld
