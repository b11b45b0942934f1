// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "feld/FWVersion.h"
#include "feld/ImagePlayer.h"
#include "feld/ImageTable.h"
#include "feld/SignalPath.h"
#include "feld/Types.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

/// The simulator's control interface: what the world of simulated systems looks like,
/// the properties of each simulated device, and read-only inspection of its state.
/// For tests and the simulator's configuration only; an operator program never uses it.
///
/// All calls are thread-safe.

namespace Feld::Sim {

/// Physical properties of a simulated device. Changing them affects operations started
/// afterwards.
struct DeviceProperties {
    /// Image memory, in bytes.
    std::uint64_t image_memory_bytes = 256ull << 20;
    /// Link speed in bits per second; 0 means an infinitely fast link (no transfer time).
    double link_bits_per_second = 100e6;
    /// Time every operation takes on top of its transfer (command round trip).
    std::chrono::microseconds latency { 1000 };
    /// Time a scan spends discovering the system (bounded by the scan's time-out).
    std::chrono::milliseconds discovery_time { 150 };
    /// RF channels of the synthesiser.
    int channel_count = 4;
    /// Probability that a bit sent or read back over the link arrives flipped.
    double bit_error_rate = 0.0;
    /// Capacity of the non-volatile memory, in bytes.
    std::uint64_t nvm_bytes = 4ull << 20;
    /// Frequency of the external point clock input, in hertz.
    double external_clock_hz = 1e6;
    /// Seed of the device's random source (link errors), for repeatable runs.
    std::uint64_t random_seed = 1;
};

/// An image the device's table holds already, as an earlier run would have left it.
/// Its points are zero; only its size matters to the device.
struct PreloadedImage {
    std::string name;
    std::uint32_t points = 1;
    int channels = 4;
};

/// A compensation table stored in non-volatile memory already.
struct PreloadedTable {
    std::string name;
    std::uint32_t points = 256;
    int channel = 0; ///< 0 for a table for every channel
    double lower_mhz = 20.0;
    double upper_mhz = 200.0;
    FileDefault def = FileDefault::NON_DEFAULT;
};

/// One simulated system as discovery finds it.
struct SystemSpec {
    std::string port = "SIM0";
    std::string ctlr_model = "Feld CTL-4";
    std::string ctlr_description = "Feld synthesiser controller";
    FWVersion ctlr_version { 2, 7, 1, 0 };
    std::string synth_model = "Feld DDS-4";
    std::string synth_description = "Feld 4-channel DDS synthesiser";
    FWVersion synth_version { 2, 7, 1, 0 };
    /// Whether the synthesiser answers as valid once connected.
    bool synth_valid = true;
    DeviceProperties properties;
    std::vector<PreloadedImage> image_table;
    std::vector<PreloadedTable> stored_tables;
};

/// The two healthy systems on SIM0 and SIM1 that a scan finds when nothing else is set.
std::vector<SystemSpec> DefaultSystems();

/// Replaces the world: systems from before are retired (their operations end, their handles
/// raise Feld::Error from then on) and a scan finds the given ones. Turns the library quirks off.
void ResetWorld(const std::vector<SystemSpec>& systems);

/// Behaviours of a device library that the simulator does not show unless asked, for tests of
/// a client's defences. ResetWorld() turns them all off.
struct LibraryQuirks {
    /// Scan() returns new handle objects for the same systems on every call (the devices and
    /// their state stay the same; only the FeldSystem objects are new).
    bool fresh_handles_per_scan = false;
    /// An event unsubscribe call that a fault rule makes raise leaves the subscription in place:
    /// the handler may still be called afterwards, also after the operation object is destroyed
    /// (its step in flight still delivers its outcome to the handlers it holds).
    bool failed_unsubscribe_keeps_handler = false;
};
void SetLibraryQuirks(const LibraryQuirks& quirks);
LibraryQuirks GetLibraryQuirks();

/// Player state as the device sees it.
struct PlayerState {
    enum class Mode { IDLE, WAITING_TRIGGER, PLAYING, STOPPING };
    Mode mode = Mode::IDLE;
    int handle = -1; ///< image table handle of the image playing or last played
    PointClock clock = PointClock::INTERNAL; ///< the clock the device uses (latches included)
    ImageTrigger trigger = ImageTrigger::CONTINUOUS; ///< the trigger the device uses (latches included)
    double clock_hz = 0.0; ///< point clock rate in use
    ImageRepeats repeats = ImageRepeats::NONE;
    bool latched_external_clock = false;
    bool latched_external_trigger = false;
    std::uint64_t plays = 0; ///< Play commands taken since the device was made
    std::uint64_t passes_completed = 0; ///< image passes finished since the device was made
};

/// RF settings per channel and system switches.
struct RFState {
    double dds_power_percent = 0.0;
    std::vector<double> amplitude_percent; ///< index 0 is channel 1
    std::vector<SignalPath::AmplitudeControl> amplitude_source; ///< index 0 is channel 1
    bool amplifier_enabled = false;
    bool rf_channels_1_2 = false;
    bool rf_channels_3_4 = false;
    bool amplitude_compensation = false;
    bool phase_compensation = false;
};

struct StoredTable {
    FileSystemIndex index = 0;
    std::string name;
    FileDefault def = FileDefault::NON_DEFAULT;
    std::uint64_t bytes = 0;
    std::uint32_t points = 0;
    int channel = 0; ///< RFChannel::all (0) for a table for every channel
};

/// The compensation table active in one channel's slot.
struct ActiveCompensation {
    int channel = 1;
    std::uint32_t points = 0; ///< 0 when the slot is empty
    double lower_mhz = 0.0;
    double upper_mhz = 0.0;
};

/// Control of one simulated device, named by its port.
class Device {
public:
    /// Raises Feld::Error when no system of the current world has this port.
    explicit Device(const std::string& port);

    const std::string& Port() const { return _port; }
    DeviceProperties Properties() const;
    void SetProperties(const DeviceProperties& p);

    bool Connected() const;
    std::vector<ImageTableEntry> ImageTable() const;
    std::uint64_t ImageMemoryUsed() const;
    /// Erases the image table and frees image memory, as a power cycle does.
    void ClearImageTable();
    PlayerState Player() const;
    /// Fires the external trigger input once (starts a playback that waits for it).
    void FireExternalTrigger();
    RFState RF() const;
    std::vector<StoredTable> StoredTables() const;
    std::uint64_t NonVolatileUsed() const;
    std::vector<ActiveCompensation> CompensationSlots() const;
    /// Operations of this device whose outcome is still to come.
    int OperationsInFlight() const;
    /// Player objects (ImagePlayer) made for this device and not yet destroyed.
    int PlayersAlive() const;

private:
    std::string _port;
};

} // namespace Feld::Sim

// ---- Faults on demand and the call journal -------------------------------------

namespace Feld::Sim {

/// An event with its extra values, in one of the five EventAction forms: what a SEND_EVENT rule
/// sends, and the form in which the library hands every event to its handlers.
struct EventSpec {
    enum class Form { NONE, INT, INT_INT, DOUBLE, INT_BYTES };
    int code = 0;
    Form form = Form::NONE;
    int i1 = 0;
    int i2 = 0;
    double d = 0.0;
    std::vector<std::uint8_t> bytes;
};

/// What a fault rule does to the calls it selects.
enum class FaultAction {
    RAISE, ///< the call raises Feld::Error with `text`
    RETURN_FALSE, ///< a call that returns bool returns false and does nothing else (other calls do nothing)
    SEND_EVENT, ///< a call that starts a step sends `event` as its only outcome, after the step's usual time
    NO_EVENT, ///< a call that starts a step returns true, and no outcome ever follows
    DELAY, ///< the call (and for a step, its outcome) takes `delay` longer, then goes on as usual
};

/// Selects calls by operation name (as the journal writes it, for example "UpdateRFAmplitude" or
/// "ImageDownload.StartVerify"), and optionally by port, by image or table name, by channel and by
/// occurrence, counted over the calls the other selectors match.
struct FaultRule {
    std::string op;
    std::optional<std::string> port;
    std::optional<std::string> name;
    std::optional<int> channel;
    /// 0: every matching call; n: the n-th matching call only (counting from 1) ...
    int occurrence = 0;
    /// ... or, when true, every matching call from the n-th on.
    bool and_after = false;
    FaultAction action = FaultAction::RAISE;
    std::string text = "simulated fault";
    EventSpec event;
    std::chrono::milliseconds delay { 0 };
};

/// Adds a rule; rules are tried in the order added and the first that selects a call applies.
void AddFault(const FaultRule& rule);
void ClearFaults();

/// One journaled call. `port` is empty for calls that reach no device (scans, file reads).
/// `op`, `name` and `channel` are what a FaultRule selects the call by.
struct JournalEntry {
    std::string port;
    std::string op; ///< for example "UpdateRFAmplitude"
    std::optional<std::string> name;
    std::optional<int> channel;
    std::string call; ///< for example "UpdateRFAmplitude(INDEPENDENT, 51.0, 2)"
    /// The line the journal file holds: "<port> <call>", or "- <call>" without a port.
    std::string Line() const;
};

std::vector<JournalEntry> Journal();
/// The `call` texts of the journal, in order, optionally only those of one port.
std::vector<std::string> JournalCalls(const std::string& port = {});
void ClearJournal();
/// Also writes every later entry, one line each, to `path` (appending); an empty path stops that.
/// Raises Feld::Error when the file cannot be opened.
void SetJournalFile(const std::string& path);
/// Calls `observer` with every later entry, on the thread that made the call, right after the
/// entry is recorded and before the call's fault rules apply; an empty function stops that. The
/// observer must be quick and must not call into the library.
void SetJournalObserver(std::function<void(const JournalEntry&)> observer);

/// Reads a configuration file (see docs/simulator.md) and makes it the world: systems, their
/// properties and stored state, the fault rules and the journal file. Raises Feld::Error naming the
/// file and the fault for a file that cannot be read or is not a valid configuration; the world is
/// then left as it was.
void LoadConfiguration(const std::string& path);

} // namespace Feld::Sim
