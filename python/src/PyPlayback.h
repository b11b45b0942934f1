// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Bindings.h"

#include "device/ImagePlayback.h"
#include "device/SelectorTexts.h"

#include <feld/Image.h>

#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

class DeviceSession;

namespace ardley_py {

/// A Device's playback: the session's play and stop procedures, run on a thread of its own that
/// never needs the GIL (its lines wait in the device's queue). One playback at a time.
class PyPlayback {
public:
    PyPlayback(std::shared_ptr<DeviceSession> session, LineQueue& lines);
    /// Stops a playback still running and waits for its thread.
    ~PyPlayback();
    PyPlayback(const PyPlayback&) = delete;
    PyPlayback& operator=(const PyPlayback&) = delete;

    /// Keeps the clock data of downloaded images, for play() by name. GIL held.
    /// `unverified`, when given, names the image whose verification failed: playing it warns until
    /// a later download verifies it.
    void remember(const std::vector<Feld::Image>& images, const std::optional<std::string>& unverified = {});

    /// ardley.Device.play: the entry `name`, with the clock data of `image` when given, else of the
    /// image of that name last downloaded. GIL held.
    /// `repeats`: the passes to play, empty for ever; `wait`: return once they have ended (see wait()).
    void play(const std::string& name, const std::optional<Feld::Image>& image, const std::string& clock,
        std::optional<double> user_hz, std::optional<int> ext_divide, const std::string& trigger,
        std::optional<int> repeats = std::nullopt, bool wait = false);
    /// ardley.Device.stop: returns once the device took the Stop, with `wait` once the pass has ended.
    /// GIL held.
    void stop(const std::string& style, bool wait);
    /// ardley.Device.wait: returns true once the device is idle as the session knows it, false when
    /// `timeout` passed first. Without a time-out, a playback that cannot end on its own (one that
    /// repeats for ever, or whose end is not known) returns false at once with a warning. GIL held.
    bool wait(std::optional<std::chrono::milliseconds> timeout);
    /// "idle", "playing", "stopping" or "unknown" (a Stop raised: the device may still play).
    std::string state() const;
    /// What the device plays, for repr(): "playing 'name' rpts=3"; empty when idle.
    std::string summary() const;
    /// The device may be playing: anything but idle.
    bool playing() const;

    /// Stops the running playback, if any, and waits for its end. GIL released or not needed.
    void end() noexcept;

private:
    /// One playback's thread and what it has told.
    struct Running {
        std::shared_ptr<ImagePlayback> playback;
        std::thread thread;
        std::mutex lock;
        bool played = false; // guarded by lock
        bool finished = false; // guarded by lock
        ImagePlayback::Outcome outcome; // guarded by lock, set with finished
    };

    ImagePlayback::LogLine _queue_line();
    /// Joins the thread of a playback whose run has ended. _play_lock held, GIL released.
    void _join_ended();
    /// Stops the running playback, if any (in `style`, else the style last chosen), and waits for
    /// its end. _play_lock held, GIL released.
    void _stop_running(std::optional<QString> style = std::nullopt);

    const std::shared_ptr<DeviceSession> _session;
    LineQueue& _lines;

    std::mutex _play_lock;
    std::map<std::string, Feld::Image> _images; // guarded by _play_lock
    std::set<std::string> _unverified; // guarded by _play_lock
    QString _stop_style = SelectorText::kGraceful; // guarded by _play_lock
    std::shared_ptr<Running> _running; // guarded by _play_lock; the waits hold their own reference
};

} // namespace ardley_py
