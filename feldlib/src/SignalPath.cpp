#include "feld/SignalPath.h"

#include "Device.h"

#include "feld/Error.h"
#include "feld/System.h"

namespace Feld {

namespace {
    std::shared_ptr<FeldSystem> require_connected(std::shared_ptr<FeldSystem> s, const char* what)
    {
        if (!s)
            throw Error(std::string(what) + ": no system (the system handle is empty)");
        std::lock_guard lock(s->device()->m);
        s->device()->RequireConnectedLocked(what);
        return s;
    }
} // namespace

SignalPath::SignalPath(std::shared_ptr<FeldSystem> system)
    : _sys(require_connected(std::move(system), "SignalPath"))
{
}

bool SignalPath::SwitchRFAmplitudeControlSource(AmplitudeControl src, RFChannel chan)
{
    _sys->device()->SwitchAmplitudeSource(src, chan);
    return true;
}

bool SignalPath::UpdateDDSPowerLevel(Percent power)
{
    _sys->device()->SetDDSPower(power);
    return true;
}

bool SignalPath::UpdateRFAmplitude(AmplitudeControl src, Percent ampl, RFChannel chan)
{
    _sys->device()->SetAmplitude(src, ampl, chan);
    return true;
}

bool SignalPath::EnableImagePathCompensation(Compensation amplComp, Compensation phaseComp)
{
    _sys->device()->SetCompensation(amplComp, phaseComp);
    return true;
}

SystemFunc::SystemFunc(std::shared_ptr<FeldSystem> system)
    : _sys(require_connected(std::move(system), "SystemFunc"))
{
}

bool SystemFunc::EnableAmplifier(bool en)
{
    _sys->device()->EnableAmplifier(en);
    return true;
}

bool SystemFunc::EnableRFChannels(bool chan1_2, bool chan3_4)
{
    _sys->device()->EnableRFChannels(chan1_2, chan3_4);
    return true;
}

} // namespace Feld
