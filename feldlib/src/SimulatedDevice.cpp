// SPDX-License-Identifier: GPL-3.0-or-later
#include "SimulatedDevice.h"

#include "TransferOperation.h"

#include "feld/Error.h"

#include <algorithm>
#include <cmath>

namespace Feld::detail {

// Models one system's link, RF settings, image table reads and non-volatile storage. A host call
// locks the state mutex, checks the connection and its arguments, then waits out the simulated
// link time in LinkWaitLocked, and only then changes or reads state. That wait releases the mutex,
// so other calls can run meanwhile. Closing the link or retiring the device raises the generation
// counter and wakes the waiting calls, which then fail before changing anything.
std::string ErrorPrefix(const SimulatedDevice& d, const char* what)
{
    return std::string(what) + " on " + d.port() + ": ";
}

// The initialisers depend on the order of declaration: props copies the properties before setup is
// moved into _spec, and _rng takes its seed from _spec, not from the moved-from setup.
SimulatedDevice::SimulatedDevice(Sim::SystemSpec setup)
    : props(setup.properties)
    , _spec(std::move(setup))
    , _rng(_spec.properties.random_seed)
{
    _apply_props_locked();
    // State that earlier runs left on the device.
    for (const auto& p : _spec.image_table) {
        // Images are laid end to end from address 0: sizes of 100 and 50 bytes get addresses 0 and
        // 100, and the next image would start at 150. The sent data stays null for these entries.
        const std::uint64_t bytes = ImageBytes(p.points, p.channels);
        StoredImage s;
        s.entry = ImageTableEntry(next_handle++, p.name, next_address, p.points, bytes, p.channels, UUID::Generate());
        next_address += std::uint32_t(bytes);
        image_memory_used += bytes;
        image_table.push_back(std::move(s));
    }
    // A stored table given only by its size is filled with identical points of 100 % and 0
    // degrees.
    for (const auto& t : _spec.stored_tables) {
        auto data = std::make_shared<CompensationTable::Data>();
        data->points.assign(t.points, CompensationPoint(Percent(100.0), Degrees(0.0)));
        data->lower_mhz = t.lower_mhz;
        data->upper_mhz = t.upper_mhz;
        data->channel = t.channel;
        nvm.push_back(NvEntry { next_nv_index++, t.name, t.def, CompensationTableBytes(t.points), data });
    }
}

// Stops the timeline while all members still exist. A running task is waited for, unless this
// destructor runs inside that task.
SimulatedDevice::~SimulatedDevice() { _timeline.Stop(); }

// Fits the per-channel vectors to the channel count. Channels that remain keep their settings;
// going from 4 to 2 drops channels 3 and 4, and growing again gives them 0 %, OFF and an empty
// slot. A negative count is raised to 0, since as a size it would become huge.
void SimulatedDevice::_apply_props_locked()
{
    const auto n = std::size_t(std::max(props.channel_count, 0));
    rf.amplitude_percent.resize(n, 0.0);
    rf.amplitude_source.resize(n, SignalPath::AmplitudeControl::OFF);
    comp_slots.resize(n);
}

// ---- link ----------------------------------------------------------------

void SimulatedDevice::RequireConnectedLocked(const char* what) const
{
    // Tested first because a retired device is also not connected, and the advice to reconnect
    // would not help there.
    if (retired)
        throw Error(ErrorPrefix(*this, what) + "the system is no longer attached; scan again");
    if (!connected)
        throw Error(ErrorPrefix(*this, what) + "the system is not connected; connect it first");
}

void SimulatedDevice::LinkWaitLocked(std::unique_lock<std::mutex>& lock, Clock::duration d, const char* what)
{
    // Comparing generations catches a disconnect followed by a quick reconnect during the wait,
    // which the connected flag alone would hide.
    const auto gen = generation;
    if (d <= Clock::duration::zero()) {
        return;
    }
    // The result is the predicate's value: true means the link closed, false means the time simply
    // ran out, which is the normal case. Spurious wake-ups go back to waiting.
    const bool closed = _link_closed.wait_until(lock, Clock::now() + d, [&] { return generation != gen || retired; });
    if (closed)
        throw Error(ErrorPrefix(*this, what) + "the link closed while the device was answering (disconnected)");
}

// Latency plus sending time: 1,000,000 bytes at 8,000,000 bits per second take 1 s on top of the
// latency. A rate of zero or below leaves just the latency.
SimulatedDevice::Clock::duration SimulatedDevice::TransferTimeLocked(std::uint64_t bytes) const
{
    Clock::duration t = props.latency;
    if (props.link_bits_per_second > 0)
        t += std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(double(bytes) * 8.0 / props.link_bits_per_second));
    return t;
}

// Draws the number of flips from a Poisson distribution around rate times bits, then a uniform
// position for each, which avoids a random draw per bit. A rate of 1e-6 over 8,000,000 bits gives
// 8 flips on average. Positions come unsorted and may repeat.
std::vector<std::uint64_t> SimulatedDevice::SampleFlipsLocked(std::uint64_t bits)
{
    std::vector<std::uint64_t> flips;
    // Written as a negated comparison so that NaN also returns no flips; the distribution needs a
    // mean above zero.
    if (bits == 0 || !(props.bit_error_rate > 0))
        return flips;
    const double mean = std::min(1.0, props.bit_error_rate) * double(bits);
    // a burst this size already fails any verification; more would only cost memory
    constexpr std::uint64_t kMaxFlips = 1'000'000;
    std::uint64_t n;
    // With a mean this far above the cap, the draw would practically always be cut to kMaxFlips,
    // so it is skipped.
    if (mean > 1e7)
        n = kMaxFlips;
    else
        n = std::min<std::uint64_t>(std::poisson_distribution<std::uint64_t>(mean)(_rng), kMaxFlips);
    // The range includes both ends, hence bits - 1; zero bits has returned above, so this cannot
    // wrap.
    std::uniform_int_distribution<std::uint64_t> pos(0, bits - 1);
    flips.reserve(n);
    for (std::uint64_t i = 0; i < n; ++i)
        flips.push_back(pos(_rng));
    return flips;
}

// Only reads the configured time; no waiting happens here.
SimulatedDevice::Clock::duration SimulatedDevice::DiscoveryTime() const
{
    std::lock_guard lock(_state_mutex);
    return props.discovery_time;
}

void SimulatedDevice::Connect()
{
    std::unique_lock lock(_state_mutex);
    if (retired)
        throw Error(ErrorPrefix(*this, "Connect") + "the system is no longer attached; scan again");
    if (connected)
        return;
    // handshake: a few round trips
    const auto gen = generation;
    // Ten latencies, so 2 ms each makes 20 ms. The mutex is free during the wait, which is why
    // retired is checked again afterwards.
    _link_closed.wait_until(lock, Clock::now() + 10 * props.latency, [&] { return retired || generation != gen; });
    if (retired)
        throw Error(ErrorPrefix(*this, "Connect") + "the system is no longer attached; scan again");
    connected = true;
    link_open = true;
}

// Opens the link without connecting: calls that need a connection still fail until Connect(). It
// returns true or throws.
bool SimulatedDevice::Open()
{
    std::unique_lock lock(_state_mutex);
    if (retired)
        throw Error(ErrorPrefix(*this, "Open") + "the system is no longer attached; scan again");
    link_open = true;
    return true;
}

void SimulatedDevice::Disconnect()
{
    std::lock_guard lock(_state_mutex);
    // With nothing open, the generation stays unchanged and no waiting call is disturbed.
    if (!connected && !link_open)
        return;
    _close_link_locked("link disconnected");
}

// Needs the state mutex held. The flags and generation change before the operations are aborted
// and the waiters are notified, so whoever looks next sees a closed link.
void SimulatedDevice::_close_link_locked(const char* reason)
{
    connected = false;
    link_open = false;
    ++generation;
    // Operations in flight end now; each posts its failure event.
    const auto ops = in_flight;
    // The loop runs over a copy and the set is already empty, so changes to in_flight during an
    // abort cannot break the iteration.
    in_flight.clear();
    for (TransferOperation* op : ops)
        op->AbortLocked(reason);
    // Losing the host stops the output, as the hardware's watchdog does.
    if (player.mode != Sim::PlayerState::Mode::IDLE)
        _end_playback_locked(Clock::now());
    _link_closed.notify_all();
}

void SimulatedDevice::Retire()
{
    std::lock_guard lock(_state_mutex);
    if (connected || link_open)
        _close_link_locked("system removed");
    retired = true;
    // Needed even if the link was already closed: a Connect() still in its handshake has set no
    // flag yet, and this ends its wait.
    ++generation;
    _link_closed.notify_all();
}

bool SimulatedDevice::IsConnected() const
{
    std::lock_guard lock(_state_mutex);
    return connected && !retired;
}

FWVersion SimulatedDevice::CtlrVersion()
{
    std::unique_lock lock(_state_mutex);
    RequireConnectedLocked("GetVersion");
    LinkWaitLocked(lock, props.latency, "GetVersion");
    return _spec.ctlr_version;
}

FWVersion SimulatedDevice::SynthVersion()
{
    std::unique_lock lock(_state_mutex);
    RequireConnectedLocked("GetVersion");
    LinkWaitLocked(lock, props.latency, "GetVersion");
    return _spec.synth_version;
}

// A device not connected at the start gives false, but a link that closes during the wait raises
// an error instead.
bool SimulatedDevice::CtlrValid()
{
    std::unique_lock lock(_state_mutex);
    if (!connected || retired)
        return false;
    LinkWaitLocked(lock, props.latency, "IsValid");
    return true;
}

bool SimulatedDevice::SynthValid()
{
    std::unique_lock lock(_state_mutex);
    if (!connected || retired)
        return false;
    LinkWaitLocked(lock, props.latency, "IsValid");
    return _spec.synth_valid;
}

// ---- RF ------------------------------------------------------------------

void SimulatedDevice::_check_channel_locked(RFChannel chan, const char* what) const
{
    if (chan.IsAll())
        return;
    // With 4 channels, channel 5 is refused.
    if (int(chan) > props.channel_count)
        throw Error(ErrorPrefix(*this, what) + "RF channel " + std::to_string(int(chan))
            + " does not exist; the synthesiser has " + std::to_string(props.channel_count) + " channels");
}

namespace {
    void check_percent(const SimulatedDevice& d, Percent p, const char* what)
    {
        const double v = double(p);
        // The negated range test also rejects NaN, which a plain test for below 0 or above 100
        // would let through.
        if (!(v >= 0.0 && v <= 100.0))
            throw Error(ErrorPrefix(d, what) + std::to_string(v) + " % is outside 0 to 100 %");
    }
} // namespace

void SimulatedDevice::SwitchAmplitudeSource(SignalPath::AmplitudeControl src, RFChannel chan)
{
    std::unique_lock lock(_state_mutex);
    RequireConnectedLocked("SwitchRFAmplitudeControlSource");
    _check_channel_locked(chan, "SwitchRFAmplitudeControlSource");
    LinkWaitLocked(lock, props.latency, "SwitchRFAmplitudeControlSource");
    // Index 0 is channel 1, so channel 3 matches i = 2. The loop uses the vector's present size
    // because SetProperties() may have resized it during the wait.
    for (std::size_t i = 0; i < rf.amplitude_source.size(); ++i)
        if (chan.IsAll() || int(i) + 1 == int(chan))
            rf.amplitude_source[i] = src;
}

void SimulatedDevice::SetDDSPower(Percent p)
{
    std::unique_lock lock(_state_mutex);
    RequireConnectedLocked("UpdateDDSPowerLevel");
    check_percent(*this, p, "UpdateDDSPowerLevel");
    LinkWaitLocked(lock, props.latency, "UpdateDDSPowerLevel");
    rf.dds_power_percent = double(p);
}

void SimulatedDevice::SetAmplitude(SignalPath::AmplitudeControl src, Percent p, RFChannel chan)
{
    std::unique_lock lock(_state_mutex);
    RequireConnectedLocked("UpdateRFAmplitude");
    _check_channel_locked(chan, "UpdateRFAmplitude");
    check_percent(*this, p, "UpdateRFAmplitude");
    LinkWaitLocked(lock, props.latency, "UpdateRFAmplitude");
    for (std::size_t i = 0; i < rf.amplitude_percent.size(); ++i)
        if (chan.IsAll() || int(i) + 1 == int(chan)) {
            rf.amplitude_percent[i] = double(p);
            rf.amplitude_source[i] = src;
        }
}

void SimulatedDevice::SetCompensation(SignalPath::Compensation ampl, SignalPath::Compensation phase)
{
    std::unique_lock lock(_state_mutex);
    RequireConnectedLocked("EnableImagePathCompensation");
    LinkWaitLocked(lock, props.latency, "EnableImagePathCompensation");
    rf.amplitude_compensation = ampl == SignalPath::Compensation::ACTIVE;
    rf.phase_compensation = phase == SignalPath::Compensation::ACTIVE;
}

void SimulatedDevice::EnableAmplifier(bool en)
{
    std::unique_lock lock(_state_mutex);
    RequireConnectedLocked("EnableAmplifier");
    LinkWaitLocked(lock, props.latency, "EnableAmplifier");
    rf.amplifier_enabled = en;
}

void SimulatedDevice::EnableRFChannels(bool c12, bool c34)
{
    std::unique_lock lock(_state_mutex);
    RequireConnectedLocked("EnableRFChannels");
    LinkWaitLocked(lock, props.latency, "EnableRFChannels");
    rf.rf_channels_1_2 = c12;
    rf.rf_channels_3_4 = c34;
}

// ---- image table -----------------------------------------------------------

std::vector<ImageTableEntry> SimulatedDevice::ReadImageTable()
{
    std::unique_lock lock(_state_mutex);
    RequireConnectedLocked("ImageTableViewer");
    // about 64 bytes per entry travel back
    LinkWaitLocked(lock, TransferTimeLocked(64u * image_table.size()), "ImageTableViewer");
    std::vector<ImageTableEntry> out;
    out.reserve(image_table.size());
    for (const auto& s : image_table)
        out.push_back(s.entry);
    return out;
}

// ---- non-volatile memory ---------------------------------------------------

FileSystemIndex SimulatedDevice::Store(const std::shared_ptr<const CompensationTable::Data>& t, std::uint64_t bytes,
    FileDefault def, const std::string& name)
{
    std::unique_lock lock(_state_mutex);
    RequireConnectedLocked("Store");
    // A bad name is refused before any link time is spent.
    if (!ValidStoreName(name))
        throw Error(ErrorPrefix(*this, "Store") + "the name '" + name
            + "' is not valid; use 1 to 32 characters of A-Z a-z 0-9 _ - .");
    LinkWaitLocked(lock, TransferTimeLocked(bytes), "Store");
    // Searched after the wait, as other calls may have changed nvm while the mutex was free. It
    // stays locked from here on, so the iterator remains valid.
    auto same = std::find_if(nvm.begin(), nvm.end(), [&](const NvEntry& e) { return e.name == name; });
    const std::uint64_t used = _nv_used_locked();
    const std::uint64_t freed = same != nvm.end() ? same->bytes : 0;
    // A table of the same name gives its space back first: with 1000 bytes of capacity, 900 used
    // and 300 being replaced, a 350 byte table makes 950 and fits.
    if (used - freed + bytes > props.nvm_bytes) {
        // the capacity may have been set below what is stored already
        const std::uint64_t free = props.nvm_bytes > used - freed ? props.nvm_bytes - (used - freed) : 0;
        throw Error(ErrorPrefix(*this, "Store") + "non-volatile memory is full: the table needs "
            + std::to_string(bytes) + " bytes, " + std::to_string(free) + " bytes are free");
    }
    // Storing a default takes that mark from all other tables, whatever their channel. This comes
    // after the space check, so a failed store leaves the old default in place.
    if (def == FileDefault::DEFAULT)
        for (auto& e : nvm)
            e.def = FileDefault::NON_DEFAULT;
    // Replacing keeps the index, so an index handed out earlier now refers to the new table. The
    // table data is shared, not copied.
    if (same != nvm.end()) {
        same->def = def;
        same->bytes = bytes;
        same->table = t;
        return same->index;
    }
    nvm.push_back(NvEntry { next_nv_index++, name, def, bytes, t });
    return nvm.back().index;
}

} // namespace Feld::detail
