// SPDX-License-Identifier: GPL-3.0-or-later
#include "feld/sim/Simulator.h"

#include "Faults.h"
#include "Journal.h"
#include "SimulatedDevice.h"
#include "World.h"

#include "feld/Error.h"

namespace Feld::Sim {

// Forwards the simulator's public functions to process-wide objects: the World with its systems,
// the fault rules and the journal of calls. A Device keeps only its port name and looks the system
// up again for each call, so it acts on whatever system the World has under that port at that
// moment, and raises an Error if there is none. The default set is two systems: SIM0 with the
// spec's own defaults, and SIM1 with two channels and different models and versions.
std::vector<SystemSpec> DefaultSystems()
{
    SystemSpec a;
    a.port = "SIM0";
    SystemSpec b;
    b.port = "SIM1";
    b.ctlr_model = "Feld CTL-2";
    b.ctlr_description = "Feld compact controller";
    b.ctlr_version = FWVersion { 2, 7, 1, 0 };
    b.synth_model = "Feld DDS-2";
    b.synth_description = "Feld 2-channel DDS synthesiser";
    b.synth_version = FWVersion { 2, 6, 4, 0 };
    b.properties.channel_count = 2;
    b.properties.random_seed = 2;
    return { a, b };
}

void ResetWorld(const std::vector<SystemSpec>& systems) { detail::World::Instance().Reset(systems); }
void SetLibraryQuirks(const LibraryQuirks& quirks) { detail::World::Instance().SetQuirks(quirks); }
LibraryQuirks GetLibraryQuirks() { return detail::World::Instance().Quirks(); }

namespace {
    // Raises for an unknown port, so callers can use the result without a null test. The shared
    // pointer they get keeps the system alive until their expression ends, even if the World lets
    // go of it meanwhile.
    std::shared_ptr<detail::SimulatedDevice> find(const std::string& port)
    {
        auto d = detail::World::Instance().Find(port);
        if (!d)
            throw Error("No simulated system on port '" + port + "'");
        return d;
    }
} // namespace

Device::Device(const std::string& port)
    : _port(port)
{
    // Called only for its error: a Device cannot be made for an unknown port. The pointer is
    // dropped, so a Device does not keep its system alive.
    find(port);
}

DeviceProperties Device::Properties() const { return find(_port)->Properties(); }
void Device::SetProperties(const DeviceProperties& p) { find(_port)->SetProperties(p); }
bool Device::Connected() const { return find(_port)->IsConnected(); }
std::vector<ImageTableEntry> Device::ImageTable() const { return find(_port)->InspectImageTable(); }
std::uint64_t Device::ImageMemoryUsed() const { return find(_port)->ImageMemoryUsed(); }
void Device::ClearImageTable() { find(_port)->ClearImageTable(); }
PlayerState Device::Player() const { return find(_port)->InspectPlayer(); }
void Device::FireExternalTrigger() { find(_port)->FireExternalTrigger(); }
RFState Device::RF() const { return find(_port)->InspectRF(); }
std::vector<StoredTable> Device::StoredTables() const { return find(_port)->InspectStored(); }
std::uint64_t Device::NonVolatileUsed() const { return find(_port)->NonVolatileUsed(); }
std::vector<ActiveCompensation> Device::CompensationSlots() const { return find(_port)->InspectCompSlots(); }
int Device::OperationsInFlight() const { return find(_port)->OperationsInFlight(); }

int Device::PlayersAlive() const { return find(_port)->players_alive.load(); }

// ---- faults and the journal -----------------------------------------------------

void AddFault(const FaultRule& rule) { detail::Faults::Instance().Add(rule); }
// The match counts are dropped with the rules, so a rule that is added again starts counting from
// 1.
void ClearFaults() { detail::Faults::Instance().Clear(); }
std::vector<JournalEntry> Journal() { return detail::Journal::Instance().Entries(); }

// Keeps the journal's order. An empty port selects the entries of all ports; otherwise the port
// must match exactly.
std::vector<std::string> JournalCalls(const std::string& port)
{
    std::vector<std::string> out;
    for (auto& e : detail::Journal::Instance().Entries())
        if (port.empty() || e.port == port)
            out.push_back(e.call);
    return out;
}

void ClearJournal() { detail::Journal::Instance().Clear(); }
void SetJournalFile(const std::string& path) { detail::Journal::Instance().SetFile(path); }
void SetJournalObserver(std::function<void(const JournalEntry&)> observer)
{
    detail::Journal::Instance().SetObserver(std::move(observer));
}

} // namespace Feld::Sim
