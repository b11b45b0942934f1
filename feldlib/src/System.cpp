#include "feld/System.h"

#include "Device.h"
#include "World.h"

#include "feld/Error.h"

#include <algorithm>
#include <thread>

namespace Feld {

FeldController::FeldController(std::shared_ptr<detail::Device> d)
    : _dev(std::move(d))
{
}
std::string FeldController::Model() const { return _dev->spec().ctlr_model; }
std::string FeldController::Description() const { return _dev->spec().ctlr_description; }
FWVersion FeldController::GetVersion() const { return _dev->CtlrVersion(); }
bool FeldController::IsValid() const { return _dev->CtlrValid(); }

FeldSynthesiser::FeldSynthesiser(std::shared_ptr<detail::Device> d)
    : _dev(std::move(d))
{
}
std::string FeldSynthesiser::Model() const { return _dev->spec().synth_model; }
std::string FeldSynthesiser::Description() const { return _dev->spec().synth_description; }
FWVersion FeldSynthesiser::GetVersion() const { return _dev->SynthVersion(); }
bool FeldSynthesiser::IsValid() const { return _dev->SynthValid(); }

FeldSystem::FeldSystem(std::shared_ptr<detail::Device> d)
    : _dev(std::move(d))
{
}
void FeldSystem::Connect() { _dev->Connect(); }
bool FeldSystem::Open() { return _dev->Open(); }
void FeldSystem::Disconnect() { _dev->Disconnect(); }
bool FeldSystem::IsConnected() const { return _dev->IsConnected(); }
FeldController FeldSystem::Ctlr() const { return FeldController(_dev); }
FeldSynthesiser FeldSystem::Synth() const { return FeldSynthesiser(_dev); }
std::string FeldSystem::ConnPort() const { return _dev->port(); }

ConnectionList::ConnectionList(unsigned int max_discover_timeout_ms)
    : _timeout_ms(max_discover_timeout_ms)
{
}

std::vector<std::shared_ptr<FeldSystem>> ConnectionList::Scan()
{
    auto systems = detail::World::Instance().Systems();
    // Discovery listens until the slowest system has answered, within the time-out;
    // systems that answer too late are not found.
    const auto limit = std::chrono::milliseconds(_timeout_ms);
    std::chrono::steady_clock::duration wait {};
    std::vector<std::shared_ptr<FeldSystem>> found;
    for (auto& s : systems) {
        const auto t = s->device()->DiscoveryTime();
        if (t > limit)
            continue;
        wait = std::max(wait, t);
        found.push_back(s);
    }
    if (found.size() < systems.size())
        wait = limit;
    std::this_thread::sleep_for(wait);
    return found;
}

std::string LibVersion::GetVersion() { return "1.0.0 (simulated devices)"; }

} // namespace Feld
