// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/DeviceState.h"
#include "device/ImagePlayback.h"

#include <feld/Image.h>
#include <feld/ImageTable.h>

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Feld {
class FeldSystem;
class ImagePlayer;
}

/// The session's playback: finding the image in the device's table, the reset out of the external
/// modes the device latches, one playback at a time, stopping, and the playback part of the state
/// model, which it alone changes.
///
/// A client readies a playback with prepare() and begin(), runs the returned ImagePlayback on a
/// thread of its own and asks it to stop through request_stop(). After a graceful Stop the model
/// reads stopping until the pass under way ends; after a Stop that raised it reads unknown. Until it
/// reads idle again the session keeps the last playback's player, so that a further request_stop()
/// still reaches the device. A finite playback (PlaybackSettings::repeats) whose end the session can
/// estimate ends its run at that end, and the model reads idle then.
///
/// Thread-safe. Made by the session through std::make_shared (its playbacks hold weak references to
/// it). A thread of its own marks the end of a graceful stop's pass in the model.
class SessionPlayback : public std::enable_shared_from_this<SessionPlayback> {
public:
    using LogLine = ImagePlayback::LogLine;

    /// `feld` may be empty (trial mode).
    SessionPlayback(std::shared_ptr<Feld::FeldSystem> feld, std::shared_ptr<DeviceStateModel> model);
    ~SessionPlayback();
    SessionPlayback(const SessionPlayback&) = delete;
    SessionPlayback& operator=(const SessionPlayback&) = delete;

    /// What prepare() found.
    struct Prepared {
        Feld::ImageTableEntry entry;
        std::string name;
    };

    /// Finds the table entry of `name` (the name's bytes as the library gave them). On a miss the
    /// device's table is read again and replaces the model's, whether or not the name is then found.
    /// Raises DeviceFailure (Busy) while a playback runs, DeviceFailure (NotFound) with the text
    /// the operator's box shows, and what reading the table raises.
    Prepared find(const std::string& name);
    /// When the last playback begun was external and `settings` are not, resets the device out of
    /// the external modes (force_reset_from_external: lines to `log`, `after_reset_line` right after
    /// its first line; blocks for about 0.35 s). True when it ran.
    bool reset_if_due(
        const PlaybackSettings& settings, const LogLine& log, const std::function<void()>& after_reset_line = {});
    /// find(), then reset_if_due().
    Prepared prepare(const std::string& name, const PlaybackSettings& settings, const LogLine& log,
        const std::function<void()>& after_reset_line = {});

    /// Makes the playback of `prepared`, which the caller runs once on a thread of its own;
    /// `img_obj` gives its clock data. From now on the playback counts as running until its run()
    /// ends. Raises DeviceFailure (Busy) while another runs, DeviceFailure (BadArgument) for repeats
    /// below 1.
    std::shared_ptr<ImagePlayback> begin(
        const Prepared& prepared, const Feld::Image& img_obj, const PlaybackSettings& settings);

    /// A playback made by begin() whose run() has not ended.
    bool running() const;
    /// running(), or the model reads stopping or unknown: a Stop still has somewhere to go.
    bool can_stop() const;

    /// Sends a Stop in `style` (without one, the style last chosen): to the running playback (which
    /// also ends its wait), or else, while the model reads stopping or unknown, to the last
    /// playback's player. A failed Stop is logged as "[Stop] Stop request failed: {error}". False
    /// when there was nothing to stop. Any thread.
    bool request_stop(const std::optional<QString>& style, const LogLine& log);
    /// Passes `style` to the running playback for every later Stop; false without one.
    bool set_stop_style(const QString& style);

    /// True when the last playback begun used an external clock or trigger and `next` uses neither.
    bool needs_reset_for(const PlaybackSettings& next) const;

    /// The link is gone: the model reads idle, the kept player goes and the playback's later steps
    /// are not heard. Never raises.
    void end() noexcept;

private:
    void _on_event(std::uint64_t generation, const PlaybackEvent& event);
    ImagePlayback::Hook _hook(std::uint64_t generation);
    void _publish();
    /// Idle; hands back the kept player to be released outside the lock. _lock held.
    std::shared_ptr<Feld::ImagePlayer> _to_idle();
    std::optional<std::chrono::steady_clock::time_point> _pass_end(const PlaybackEvent& stopped) const;
    void _watch_pass_ends();

    const std::shared_ptr<Feld::FeldSystem> _feld;
    const std::shared_ptr<DeviceStateModel> _model;

    mutable std::mutex _lock;
    std::condition_variable _changed;
    PlaybackState _state; // guarded by _lock; the model shows it
    std::uint64_t _generation = 0; // guarded by _lock; a new playback or the end makes older events stale
    std::shared_ptr<ImagePlayback> _run; // guarded by _lock; the running playback
    std::shared_ptr<Feld::ImagePlayer> _kept; // guarded by _lock; the last playback's player
    bool _last_external = false; // guarded by _lock
    QString _stop_style; // guarded by _lock; the style last chosen
    // What the pass's end follows from; guarded by _lock.
    std::size_t _points = 0;
    QString _image; // the name of the playback begun
    PlaybackSettings _settings; // its settings
    ClockChoice _clock;
    Feld::ImageTrigger _trigger = Feld::ImageTrigger::CONTINUOUS;
    std::optional<PlaybackEvent> _played;
    bool _quit = false; // guarded by _lock
    std::thread _watcher; // started with the first stop whose end is known
};
