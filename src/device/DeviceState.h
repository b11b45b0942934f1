// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/DeviceReport.h"
#include "device/ImageTableMap.h"

#include <QMetaType>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

/// What the device is doing with the image player, as far as the session knows it.
struct PlaybackState {
    enum class Phase {
        Idle,
        Playing, ///< the player is made and Play was (or is being) sent
        Stopping, ///< a graceful Stop was taken: the device ends the pass under way on its own time
        Unknown, ///< a Stop raised: the device may still be playing
    };
    Phase phase = Phase::Idle;
    /// The playing image's name; empty when idle.
    QString image;
    /// The operator's choices, as the selectors' texts.
    QString clock_source;
    double user_clock_khz = 0.0;
    int ext_divide = 0;
    QString trigger_mode;
    /// The passes the playback plays before the device stops on its own; empty: for ever.
    std::optional<int> repeats;
    /// While stopping: when the pass under way ends; while a finite playback plays: when its last
    /// pass ends. Set where that follows from the internal clock and the continuous trigger; empty
    /// with an external clock or gate, whose time the session cannot know.
    std::optional<std::chrono::steady_clock::time_point> expected_end;
    /// What made the state unknown.
    std::optional<Failure> failure;

    bool operator==(const PlaybackState&) const = default;
};

/// The amplifier and the RF channels that follow it: on, off, or unknown (empty) before the first
/// switch and after a switch that failed.
struct SwitchState {
    std::optional<bool> amplifier;
    std::optional<bool> rf_channels;
    /// The last amplifier state the device confirmed.
    bool amplifier_confirmed = false;
    /// Why a state is unknown.
    std::optional<Failure> failure;

    bool operator==(const SwitchState&) const = default;
};

/// The project's images on the device.
struct ImagesState {
    enum class Phase { Waiting, Downloading, Ready, Failed };
    Phase phase = Phase::Waiting;
    /// While downloading: the image under way, from 1, of `total`.
    int index = 0;
    int total = 0;
    /// The device's image table as last read; shared, so a snapshot costs no copy of it. Never null.
    std::shared_ptr<const ImageTableMap> table = std::make_shared<const ImageTableMap>();
};

/// A compensation action while it runs.
struct CompensationState {
    /// The step and its table ("download CH1 LUT"), or the name being stored.
    QString action;
    bool store = false;
    std::chrono::milliseconds elapsed { 0 };
    std::chrono::milliseconds limit { 0 };

    bool operator==(const CompensationState&) const = default;
};

/// One picture of the device's state. A plain value: copy it across threads.
struct DeviceState {
    PlaybackState playback;
    SwitchState rf;
    ImagesState images;
    std::optional<CompensationState> compensation;
    /// The last failure any procedure reported.
    std::optional<Report> last_failure;
    /// Counts the changes; a client that has seen this number has seen everything before it.
    std::uint64_t version = 0;
};

/// The session's model of the device's state. Only the session's procedures change it; every
/// client reads snapshots and may be told of changes.
///
/// Thread-safe. Observers are called on the thread that made the change, after the model's lock
/// is released, one call at a time and in the order of the changes, each with the state as it is
/// then. The session never changes the model on a library thread, so observers never run there.
/// An observer must not block: it hands the news to its own thread.
class DeviceStateModel {
public:
    using Observer = std::function<void(const DeviceState&)>;

    DeviceState snapshot() const;
    /// The state's change count, without copying the state.
    std::uint64_t version() const;

    /// Adds an observer; returns its key for unobserve().
    int observe(Observer observer);
    /// When this returns, the observer is not running and will not be called again, unless called
    /// from the observer itself.
    void unobserve(int key);

    /// Changes the state under the lock, then tells the observers. Any thread. A thread that holds
    /// its wakes (HeldWakes) tells them when it releases them; this model must outlive that.
    void change(const std::function<void(DeviceState&)>& edit);
    /// Records `report` as the last failure when it is one.
    void note(const Report& report);

private:
    void _notify();

    mutable std::mutex _lock;
    DeviceState _state; // guarded by _lock

    // Held while observers run, so calls are one at a time and unobserve() can wait for them. A
    // recursive lock, so an observer may change the model or unobserve itself.
    std::recursive_mutex _observers_lock;
    std::map<int, Observer> _observers; // guarded by _observers_lock
    int _next_key = 0; // guarded by _observers_lock
};

Q_DECLARE_METATYPE(DeviceState)
