// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CompensationData.h"
#include "ImageData.h"
#include "Scheduler.h"

#include "feld/ImagePlayer.h"
#include "feld/ImageTable.h"
#include "feld/SignalPath.h"
#include "feld/sim/Simulator.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace Feld::detail {

class SimulatedDevice;
class TransferOperation;

/// What the device holds for an image in its table: the bits that arrived, kept as the
/// data that was sent plus the bit positions the link flipped on the way in.
struct StoredImage {
    ImageTableEntry entry;
    std::shared_ptr<const Image::Data> sent;
    std::vector<std::uint64_t> flipped_bits;
};

/// A compensation table slot of one channel.
struct CompSlot {
    std::shared_ptr<const CompensationTable::Data> table;
    std::vector<std::uint64_t> flipped_bits;
};

struct NvEntry {
    FileSystemIndex index = 0;
    std::string name;
    FileDefault def = FileDefault::NON_DEFAULT;
    std::uint64_t bytes = 0;
    std::shared_ptr<const CompensationTable::Data> table;
};

/// State of a player object (ImagePlayer); guarded by its device's state mutex.
struct PlayerHandle {
    explicit PlayerHandle(std::shared_ptr<SimulatedDevice> device);
    ~PlayerHandle();
    PlayerHandle(const PlayerHandle&) = delete;
    PlayerHandle& operator=(const PlayerHandle&) = delete;

    const std::shared_ptr<SimulatedDevice> dev;
    ImageTableEntry entry;
    double internal_hz = 0.0; ///< 0 for the external-clock form
    int ext_divide = 0; ///< 0 for the internal-clock form
    ImagePlayerConfiguration cfg;
    std::uint64_t playback = 0; ///< the device playback this player last started
};

/// One simulated system: identity, link, and device state. Every member after the
/// identity is guarded by the state mutex (LockState()).
class SimulatedDevice : public std::enable_shared_from_this<SimulatedDevice> {
public:
    using Clock = Scheduler::Clock;

    explicit SimulatedDevice(Sim::SystemSpec setup);
    ~SimulatedDevice();
    SimulatedDevice(const SimulatedDevice&) = delete;
    SimulatedDevice& operator=(const SimulatedDevice&) = delete;

    const Sim::SystemSpec& setup() const { return _spec; }
    const std::string& port() const { return _spec.port; }

    // Link
    void Connect();
    bool Open();
    void Disconnect();
    bool IsConnected() const;
    /// Ends the device's part in the world: operations end as on a disconnect, every later call fails.
    void Retire();
    FWVersion CtlrVersion();
    FWVersion SynthVersion();
    bool CtlrValid();
    bool SynthValid();
    /// Blocks for the discovery time (bounded by `timeout`).
    Clock::duration DiscoveryTime() const;

    // RF
    void SwitchAmplitudeSource(SignalPath::AmplitudeControl src, RFChannel chan);
    void SetDDSPower(Percent p);
    void SetAmplitude(SignalPath::AmplitudeControl src, Percent p, RFChannel chan);
    void SetCompensation(SignalPath::Compensation ampl, SignalPath::Compensation phase);
    void EnableAmplifier(bool en);
    void EnableRFChannels(bool c12, bool c34);

    // Image table
    std::vector<ImageTableEntry> ReadImageTable();

    // Player
    void CheckPlayable(const ImageTableEntry& e);
    void Play(PlayerHandle& h, ImageTrigger trig);
    void Stop(PlayerHandle& h, StopStyle style);

    // Non-volatile memory
    FileSystemIndex Store(const std::shared_ptr<const CompensationTable::Data>& t, std::uint64_t bytes, FileDefault def,
        const std::string& name);

    // Control interface
    Sim::DeviceProperties Properties() const;
    void SetProperties(const Sim::DeviceProperties& p);
    std::vector<ImageTableEntry> InspectImageTable() const;
    std::uint64_t ImageMemoryUsed() const;
    void ClearImageTable();
    Sim::PlayerState InspectPlayer() const;
    void FireExternalTrigger();
    Sim::RFState InspectRF() const;
    std::vector<Sim::StoredTable> InspectStored() const;
    std::uint64_t NonVolatileUsed() const;
    std::vector<Sim::ActiveCompensation> InspectCompSlots() const;
    int OperationsInFlight() const;
    /// Player objects made for this device and not yet destroyed.
    std::atomic<int> players_alive { 0 };

    // For the operations (called with the state locked through `lock`)
    void RequireConnectedLocked(const char* what) const;
    /// Waits `d` with `lock` released; raises Feld::Error when the link closes meanwhile.
    void LinkWaitLocked(std::unique_lock<std::mutex>& lock, Clock::duration d, const char* what);
    Clock::duration TransferTimeLocked(std::uint64_t bytes) const;
    /// Bit positions (below `bits`) that the link flips in a transfer of that many bits.
    std::vector<std::uint64_t> SampleFlipsLocked(std::uint64_t bits);
    /// Steps ending on time and every event of the device's operations: one thread, so a step's
    /// outcome reaches its handlers without another hand-off, and events keep one order.
    Scheduler& timeline() { return _timeline; }

    /// Holds the device state (the members below, and the step state of the device's operations).
    [[nodiscard]] std::unique_lock<std::mutex> LockState() const { return std::unique_lock(_state_mutex); }

    // Device state, guarded by the state mutex
    Sim::DeviceProperties props;
    bool connected = false;
    bool link_open = false;
    bool retired = false;
    std::uint64_t generation = 0; ///< bumped when the link closes
    std::set<TransferOperation*> in_flight;

    std::vector<StoredImage> image_table;
    std::uint64_t image_memory_used = 0;
    std::uint64_t image_memory_reserved = 0;
    int next_handle = 1;
    std::uint32_t next_address = 0;

    std::vector<CompSlot> comp_slots; ///< index 0 is channel 1
    std::vector<NvEntry> nvm;
    FileSystemIndex next_nv_index = 0;

    Sim::RFState rf;

    struct PlayerEngine {
        Sim::PlayerState::Mode mode = Sim::PlayerState::Mode::IDLE;
        std::uint64_t playback = 0;
        int handle = -1;
        PointClock clock = PointClock::INTERNAL;
        ImageTrigger trigger = ImageTrigger::CONTINUOUS;
        double clock_hz = 0.0;
        ImageRepeats repeats = ImageRepeats::NONE;
        int n_rpts = 1;
        bool latch_clock = false;
        bool latch_trigger = false;
        std::uint64_t plays = 0;
        std::uint64_t passes_done = 0; ///< passes of playbacks that have ended
        Clock::time_point pass0 {};
        double pass_s = 0.0;
        Scheduler::TaskId end_task = 0;
    } player;

private:
    void _close_link_locked(const char* reason);
    void _check_channel_locked(RFChannel chan, const char* what) const;
    void _apply_props_locked();
    std::uint64_t _nv_used_locked() const;
    // Player helpers, with the state locked
    std::uint64_t _passes_now_locked(Clock::time_point now) const;
    void _end_playback_locked(Clock::time_point at);
    void _schedule_end_locked(Clock::time_point at);
    void _begin_passes_locked(Clock::time_point now);

    mutable std::mutex _state_mutex;
    /// Notified when the link closes or the device retires, to end the waits of calls in progress.
    std::condition_variable _link_closed;
    Sim::SystemSpec _spec;
    std::mt19937_64 _rng;
    // Declared last: destroyed first, so no task runs once the state above goes.
    Scheduler _timeline;
};

std::string ErrorPrefix(const SimulatedDevice& d, const char* what);

} // namespace Feld::detail
