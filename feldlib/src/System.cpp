// SPDX-License-Identifier: GPL-3.0-or-later
#include "feld/System.h"

#include "Gate.h"
#include "SimulatedDevice.h"
#include "World.h"

#include "feld/Error.h"

#include <algorithm>
#include <thread>

namespace Feld {

// Gives callers thin handles onto simulated devices: a system, its controller and its synthesiser
// share one SimulatedDevice and keep it alive. Calls other than IsConnected() and the constructors
// pass a gate under their own name, then read the device's setup or forward to it.
// ConnectionList::Scan() is where systems are found, by filtering those of the World by how fast
// they answer.
FeldController::FeldController(std::shared_ptr<detail::SimulatedDevice> d)
    : _dev(std::move(d))
{
}
using detail::Gate;
using detail::ReadGate;
using detail::ReturnsFalse;

std::string FeldController::Model() const
{
    ReadGate("FeldController.Model", _dev->port());
    return _dev->setup().ctlr_model;
}

std::string FeldController::Description() const
{
    ReadGate("FeldController.Description", _dev->port());
    return _dev->setup().ctlr_description;
}

FWVersion FeldController::GetVersion() const
{
    // The gate's result is not used here: it can end this call only by raising, never by changing
    // the version returned.
    Gate({ "FeldController.GetVersion", _dev->port() }, "FeldController.GetVersion()");
    return _dev->CtlrVersion();
}

bool FeldController::IsValid() const
{
    // A gate result that means false answers for the device, which is then not asked.
    if (ReturnsFalse(Gate({ "FeldController.IsValid", _dev->port() }, "FeldController.IsValid()")))
        return false;
    return _dev->CtlrValid();
}

FeldSynthesiser::FeldSynthesiser(std::shared_ptr<detail::SimulatedDevice> d)
    : _dev(std::move(d))
{
}
std::string FeldSynthesiser::Model() const
{
    ReadGate("FeldSynthesiser.Model", _dev->port());
    return _dev->setup().synth_model;
}

std::string FeldSynthesiser::Description() const
{
    ReadGate("FeldSynthesiser.Description", _dev->port());
    return _dev->setup().synth_description;
}

FWVersion FeldSynthesiser::GetVersion() const
{
    Gate({ "FeldSynthesiser.GetVersion", _dev->port() }, "FeldSynthesiser.GetVersion()");
    return _dev->SynthVersion();
}

bool FeldSynthesiser::IsValid() const
{
    if (ReturnsFalse(Gate({ "FeldSynthesiser.IsValid", _dev->port() }, "FeldSynthesiser.IsValid()")))
        return false;
    return _dev->SynthValid();
}

FeldSystem::FeldSystem(std::shared_ptr<detail::SimulatedDevice> d)
    : _dev(std::move(d))
{
}
void FeldSystem::Connect()
{
    // There is no return value to carry a false, so such a gate result makes the call return
    // without connecting.
    if (ReturnsFalse(Gate({ "Connect", _dev->port() }, "Connect()")))
        return;
    _dev->Connect();
}

bool FeldSystem::Open()
{
    if (ReturnsFalse(Gate({ "Open", _dev->port() }, "Open()")))
        return false;
    return _dev->Open();
}

void FeldSystem::Disconnect()
{
    if (ReturnsFalse(Gate({ "Disconnect", _dev->port() }, "Disconnect()")))
        return;
    _dev->Disconnect();
}

// Has no gate, so polling it meets no fault rule.
bool FeldSystem::IsConnected() const { return _dev->IsConnected(); }

FeldController FeldSystem::Ctlr() const
{
    ReadGate("Ctlr", _dev->port());
    // Makes a new handle on each call; all of them refer to the same device.
    return FeldController(_dev);
}

FeldSynthesiser FeldSystem::Synth() const
{
    ReadGate("Synth", _dev->port());
    return FeldSynthesiser(_dev);
}

std::string FeldSystem::ConnPort() const
{
    ReadGate("ConnPort", _dev->port());
    return _dev->port();
}

ConnectionList::ConnectionList(unsigned int max_discover_timeout_ms)
    : _timeout_ms(max_discover_timeout_ms)
{
}

std::vector<std::shared_ptr<FeldSystem>> ConnectionList::Scan()
{
    auto systems = detail::World::Instance().Systems();
    // Returns before any waiting, so a scan failed this way finds nothing and takes no discovery
    // time.
    if (ReturnsFalse(Gate({ "Scan", {} }, "Scan()")))
        return {};
    // Discovery listens until the slowest system has answered, within the time-out;
    // systems that answer too late are not found.
    const auto limit = std::chrono::milliseconds(_timeout_ms);
    std::chrono::steady_clock::duration wait {};
    std::vector<std::shared_ptr<FeldSystem>> found;
    for (auto& s : systems) {
        const auto t = s->device()->DiscoveryTime();
        // An answer exactly at the limit still counts.
        if (t > limit)
            continue;
        wait = std::max(wait, t);
        found.push_back(s);
    }
    // One missing system makes the scan last the full time-out. With a limit of 500 ms and answers
    // at 100, 300 and 800 ms, two are found after 500 ms; without the third, the scan would take
    // 300 ms.
    if (found.size() < systems.size())
        wait = limit;
    // Normally repeated scans return the same FeldSystem objects. With this quirk each scan wraps
    // the devices in new ones, so pointers from two scans differ while the device state behind
    // them is shared.
    if (detail::World::Instance().Quirks().fresh_handles_per_scan)
        for (auto& s : found)
            s = std::make_shared<FeldSystem>(s->device());
    std::this_thread::sleep_for(wait);
    return found;
}

std::string LibVersion::GetVersion()
{
    ReadGate("LibVersion.GetVersion");
    return "1.0.0 (simulated devices)";
}

} // namespace Feld
