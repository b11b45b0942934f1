// SPDX-License-Identifier: GPL-3.0-or-later
#include "SimulatedDevice.h"

#include <algorithm>

// The device as the control interface sees and changes it: properties and read-only inspection.

namespace Feld::detail {

// Gives the control interface direct access to the device state, beside the simulated link. The
// public methods take the state mutex and return copies, with no connection check and no link
// wait, so they also work on a disconnected or retired device. SetProperties() and
// ClearImageTable() are the ones that change state.
Sim::DeviceProperties SimulatedDevice::Properties() const
{
    std::lock_guard lock(_state_mutex);
    return props;
}

void SimulatedDevice::SetProperties(const Sim::DeviceProperties& p)
{
    std::lock_guard lock(_state_mutex);
    props = p;
    // The clamp must come before _apply_props_locked(), which sizes the per-channel vectors from
    // this count; a count of 0 becomes 1.
    props.channel_count = std::clamp(props.channel_count, 1, kMaxImageChannels);
    // Restarts the random sequence even if the seed is unchanged, so the same transfers afterwards
    // draw the same bit flips.
    _rng.seed(props.random_seed);
    _apply_props_locked();
}

std::vector<ImageTableEntry> SimulatedDevice::InspectImageTable() const
{
    std::lock_guard lock(_state_mutex);
    std::vector<ImageTableEntry> out;
    for (const auto& s : image_table)
        out.push_back(s.entry);
    return out;
}

std::uint64_t SimulatedDevice::ImageMemoryUsed() const
{
    std::lock_guard lock(_state_mutex);
    return image_memory_used;
}

// Addresses start again at 0, but next_handle keeps counting, so a handle from before the clearing
// is not given to a new image.
void SimulatedDevice::ClearImageTable()
{
    std::lock_guard lock(_state_mutex);
    image_table.clear();
    image_memory_used = 0;
    next_address = 0;
}

Sim::RFState SimulatedDevice::InspectRF() const
{
    std::lock_guard lock(_state_mutex);
    return rf;
}

std::vector<Sim::StoredTable> SimulatedDevice::InspectStored() const
{
    std::lock_guard lock(_state_mutex);
    std::vector<Sim::StoredTable> out;
    // An entry without table data is listed with 0 points and channel 0.
    for (const auto& e : nvm)
        out.push_back(Sim::StoredTable { e.index, e.name, e.def, e.bytes,
            std::uint32_t(e.table ? e.table->points.size() : 0), e.table ? e.table->channel : 0 });
    return out;
}

std::uint64_t SimulatedDevice::NonVolatileUsed() const
{
    std::lock_guard lock(_state_mutex);
    return _nv_used_locked();
}

// Takes no lock itself: Store() and NonVolatileUsed() call it with the mutex held, and locking
// that again would deadlock.
std::uint64_t SimulatedDevice::_nv_used_locked() const
{
    std::uint64_t used = 0;
    for (const auto& e : nvm)
        used += e.bytes;
    return used;
}

std::vector<Sim::ActiveCompensation> SimulatedDevice::InspectCompSlots() const
{
    std::lock_guard lock(_state_mutex);
    std::vector<Sim::ActiveCompensation> out;
    // Every channel gets an entry, numbered from 1; one without a table keeps the default values.
    for (std::size_t i = 0; i < comp_slots.size(); ++i) {
        Sim::ActiveCompensation a;
        a.channel = int(i) + 1;
        if (const auto& t = comp_slots[i].table) {
            a.points = std::uint32_t(t->points.size());
            a.lower_mhz = t->lower_mhz;
            a.upper_mhz = t->upper_mhz;
        }
        out.push_back(a);
    }
    return out;
}

int SimulatedDevice::OperationsInFlight() const
{
    std::lock_guard lock(_state_mutex);
    return int(in_flight.size());
}

} // namespace Feld::detail
