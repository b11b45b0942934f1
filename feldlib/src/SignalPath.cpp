// SPDX-License-Identifier: GPL-3.0-or-later
#include "feld/SignalPath.h"

#include "Gate.h"
#include "SimulatedDevice.h"

#include "feld/Error.h"
#include "feld/System.h"

namespace Feld {

namespace {
    // Forwards RF settings calls from the application to the simulated device. Both constructors
    // go through require_connected, which rejects an empty handle, passes the gate, then checks
    // the connection under the state lock, so an object is only built on a system connected at
    // that moment. A setter passes Gate first with its name, port and an argument text; if
    // ReturnsFalse accepts the result, it returns false and the device is not touched. Otherwise
    // the device method does the work, and its errors reach the caller as exceptions.
    std::shared_ptr<FeldSystem> require_connected(std::shared_ptr<FeldSystem> s, const char* what)
    {
        if (!s)
            throw Error(std::string(what) + ": no system (the system handle is empty)");
        detail::Gate({ what, s->ConnPort() }, std::string(what) + "()");
        const auto lock = s->device()->LockState();
        s->device()->RequireConnectedLocked(what);
        return s;
    }
} // namespace

SignalPath::SignalPath(std::shared_ptr<FeldSystem> system)
    : _sys(require_connected(std::move(system), "SignalPath"))
{
}

using detail::Chan;
using detail::Gate;
using detail::Num;
using detail::ReturnsFalse;

bool SignalPath::SwitchRFAmplitudeControlSource(AmplitudeControl src, RFChannel chan)
{
    // The channel goes to the gate twice: as a number in the braces and as text in the call
    // description.
    if (ReturnsFalse(Gate({ "SwitchRFAmplitudeControlSource", _sys->device()->port(), {}, int(chan) },
            std::string("SwitchRFAmplitudeControlSource(") + ToString(src) + ", " + Chan(chan) + ")")))
        return false;
    // The device checks the connection again, since the link may have closed after this object was
    // built.
    _sys->device()->SwitchAmplitudeSource(src, chan);
    return true;
}

bool SignalPath::UpdateDDSPowerLevel(Percent power)
{
    if (ReturnsFalse(
            Gate({ "UpdateDDSPowerLevel", _sys->device()->port() }, "UpdateDDSPowerLevel(" + Num(power) + ")")))
        return false;
    _sys->device()->SetDDSPower(power);
    return true;
}

bool SignalPath::UpdateRFAmplitude(AmplitudeControl src, Percent ampl, RFChannel chan)
{
    if (ReturnsFalse(Gate({ "UpdateRFAmplitude", _sys->device()->port(), {}, int(chan) },
            std::string("UpdateRFAmplitude(") + ToString(src) + ", " + Num(ampl) + ", " + Chan(chan) + ")")))
        return false;
    // This also makes src the active control source of the chosen channels, not just their
    // amplitude.
    _sys->device()->SetAmplitude(src, ampl, chan);
    return true;
}

bool SignalPath::EnableImagePathCompensation(Compensation amplComp, Compensation phaseComp)
{
    if (ReturnsFalse(Gate({ "EnableImagePathCompensation", _sys->device()->port() },
            std::string("EnableImagePathCompensation(") + ToString(amplComp) + ", " + ToString(phaseComp) + ")")))
        return false;
    _sys->device()->SetCompensation(amplComp, phaseComp);
    return true;
}

SystemFunc::SystemFunc(std::shared_ptr<FeldSystem> system)
    : _sys(require_connected(std::move(system), "SystemFunc"))
{
}

bool SystemFunc::EnableAmplifier(bool en)
{
    if (ReturnsFalse(Gate(
            { "EnableAmplifier", _sys->device()->port() }, std::string("EnableAmplifier(") + detail::Bool(en) + ")")))
        return false;
    _sys->device()->EnableAmplifier(en);
    return true;
}

bool SystemFunc::EnableRFChannels(bool chan1_2, bool chan3_4)
{
    if (ReturnsFalse(Gate({ "EnableRFChannels", _sys->device()->port() },
            std::string("EnableRFChannels(") + detail::Bool(chan1_2) + ", " + detail::Bool(chan3_4) + ")")))
        return false;
    // Channels switch in pairs: the first flag covers 1 and 2, the second 3 and 4.
    _sys->device()->EnableRFChannels(chan1_2, chan3_4);
    return true;
}

} // namespace Feld
