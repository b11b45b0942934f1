// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/DeviceReport.h"
#include "device/ImageTableMap.h"

#include <feld/Image.h>
#include <feld/ImageTable.h>
#include <feld/Types.h>

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace Feld {
class FeldSystem;
class ImagePlayer;
}

/// The player's clock as chosen from the operator's clock source and the image's own clock data.
///
/// `point_clock` also names the constructor: INTERNAL means the internal-clock form with
/// `internal_khz`, EXTERNAL the external-clock form with `ext_divide`.
struct ClockChoice {
    Feld::PointClock point_clock = Feld::PointClock::INTERNAL;
    double internal_khz = 0.0; ///< kHz; used with INTERNAL only
    int ext_divide = 0; ///< used with EXTERNAL only
    QString description; ///< for the "[Play]" line, for example "image clk=250.000 kHz"
    /// The image carries no usable clock and the 100 kHz fallback was taken; the caller logs it.
    bool fallback = false;
};

/// Chooses the player's clock.
///
/// The external clock source takes `ext_divide`, the user-defined one takes `user_clock_khz`; any
/// other text means the image file's clock: `read_rate` (hertz) and then `read_divide` are called,
/// each once and in that order, and a read that raises counts as 0. A rate above 0 gives the
/// internal clock at rate / 1000 kHz; otherwise a divide above 0 gives the external clock with that
/// divide; otherwise the internal clock at the 100 kHz fallback. The reads are not called for the
/// external and user-defined sources. No bounds are checked here; the library refuses a clock it
/// cannot use.
ClockChoice choose_clock(const QString& clock_source, double user_clock_khz, int ext_divide,
    const std::function<double()>& read_rate, const std::function<int()>& read_divide);

/// The external-gate trigger text is the EXTERNAL trigger; every other text CONTINUOUS.
Feld::ImageTrigger trigger_for(const QString& trigger_mode);
/// The immediate stop style text is IMMEDIATELY; every other text GRACEFULLY.
Feld::StopStyle stop_style_for(const QString& stop_style);

/// What the operator chose for one playback, as the selectors' texts (see SelectorTexts.h).
struct PlaybackSettings {
    QString clock_source;
    double user_clock_khz = 0.0;
    int ext_divide = 0;
    QString trigger_mode;
    QString stop_style;
    /// Passes to play before the device stops on its own; empty: repeat for ever.
    std::optional<int> repeats {};

    /// True when the clock or the trigger is external: the device latches external modes.
    bool uses_external() const;
};

/// What a playback tells its session as it goes, on the thread of the call it reports.
struct PlaybackEvent {
    enum class What {
        Made, ///< the player is built: `player`, `clock`, `trigger`
        Played, ///< Play returned: `before` and `after` the call; `end` for a finite playback
        Stopped, ///< a Stop returned: `style`, `before` and `after` the call
        StopFailed, ///< a Stop raised: `style`, `failure`
        Failed, ///< the playback ended on its failure path: `failure`
        Ended, ///< run() is about to return
    };
    What what = What::Ended;
    std::shared_ptr<Feld::ImagePlayer> player;
    ClockChoice clock;
    Feld::ImageTrigger trigger = Feld::ImageTrigger::CONTINUOUS;
    Feld::StopStyle style = Feld::StopStyle::GRACEFULLY;
    std::chrono::steady_clock::time_point before;
    std::chrono::steady_clock::time_point after;
    /// When a finite playback ends on the device, where that follows from its clock and trigger.
    std::optional<std::chrono::steady_clock::time_point> end;
    std::optional<Failure> failure;

    static PlaybackEvent of(What what)
    {
        PlaybackEvent event;
        event.what = what;
        return event;
    }
};

/// Plays one entry of the device's image table, repeating for ever (or the passes the settings
/// give) until asked to stop.
///
/// A plain class with no event loop: run() blocks the calling thread for the whole playback and
/// reports through the callbacks it is given, on that thread. request_stop() and set_stop_style()
/// may be called from any other thread while run() is under way.
class ImagePlayback {
public:
    /// Where the activity lines go, as typed reports.
    using LogLine = ReportSink;

    using Hook = std::function<void(const PlaybackEvent&)>;

    /// Stores the arguments; makes no device call. `img_obj` is read only for its clock data. `hook`,
    /// when given, hears of each step (see PlaybackEvent); it must not raise.
    ImagePlayback(std::shared_ptr<Feld::FeldSystem> feld, Feld::ImageTableEntry entry, Feld::Image img_obj,
        PlaybackSettings settings, Hook hook = {});
    ~ImagePlayback();
    ImagePlayback(const ImagePlayback&) = delete;
    ImagePlayback& operator=(const ImagePlayback&) = delete;

    struct Outcome {
        bool ok = false;
        QString message; ///< "Stopped.", or the failure's text
        std::optional<Failure> failure; ///< set when not ok
    };

    /// Builds and configures the player, plays, waits for a stop request (testing every 0.05 s) and
    /// stops the player. A finite playback whose end is known (see pass_seconds) also ends at that
    /// end, without a Stop: the device has stopped on its own. `playing_state(true)` follows the player's making;
    /// `played`, when given, follows the device's taking Play; `playing_state(false)` comes once at the end, however it
    /// ends. Run once. Never raises.
    Outcome run(
        const LogLine& log, const std::function<void(bool)>& playing_state, const std::function<void()>& played = {});

    /// Sets the stop flag and, while the playback holds its player, calls its Stop at once with the
    /// current stop style; a failure of that Stop only goes to `log`. Any thread.
    void request_stop(const LogLine& log);
    /// Replaces the stop style used by every later Stop. Any thread.
    void set_stop_style(const QString& style);

private:
    struct MadePlayer {
        std::shared_ptr<Feld::ImagePlayer> player;
        QString description;
        Feld::ImageTrigger trigger;
    };

    MadePlayer _make_player(const LogLine& log, ClockChoice& clock);
    void _tell(const PlaybackEvent& event) const;
    Feld::StopStyle _stop_style_enum() const;
    QString _stop_style_text() const;

    // Set by the constructor; read by run() only.
    const std::shared_ptr<Feld::FeldSystem> _feld;
    const Feld::ImageTableEntry _entry;
    const Feld::Image _img_obj;
    const PlaybackSettings _settings;
    const Hook _hook;

    mutable std::mutex _style_lock;
    QString _stop_style; // guarded by _style_lock

    std::atomic<bool> _stop_requested { false }; // never cleared

    // Stored and emptied by run(), read by requesting threads, which copy the pointer so that run()
    // emptying it never releases a player whose Stop is still running.
    std::mutex _player_lock;
    std::shared_ptr<Feld::ImagePlayer> _player; // guarded by _player_lock
};

/// How long one pass of `points` points takes, where the device runs on a time the host knows: the
/// internal clock with the continuous trigger. Empty otherwise (an external clock or gate).
std::optional<double> pass_seconds(const ClockChoice& clock, Feld::ImageTrigger trigger, std::size_t points);

/// When the device has ended a playback after `passes` passes of `pass_s` seconds counted from its
/// Play (`played`): never before the device does. The device counts passes from when it took Play,
/// which lies between the call's start and return; counting from the return, with a margin for the
/// device's own clock and the time it takes to change its state, errs on the late side.
std::chrono::steady_clock::time_point end_after_passes(const PlaybackEvent& played, double pass_s, double passes);

/// Sends Stop in `style` to `player` and tells `hook` how it went; a failure is logged as
/// "[Stop] Stop request failed: {error}" and goes no further. Any thread.
void stop_player(Feld::ImagePlayer& player, Feld::StopStyle style, const ImagePlayback::LogLine& log,
    const ImagePlayback::Hook& hook);

/// True when the last playback started used an external clock or trigger and `next` uses neither:
/// the device keeps external modes latched until it is reset.
bool needs_external_reset(bool last_was_external, const PlaybackSettings& next);

/// The reset before a playback that leaves external modes: logs it, runs `after_log` (a GUI client
/// shows the line there), settles 150 ms, nudges the device (reset_from_external) and settles again.
/// Blocks for about 0.35 s and the device's time; failures only go to `log`.
void force_reset_from_external(const std::shared_ptr<Feld::FeldSystem>& feld, const ImageTableMap& table,
    const ImagePlayback::LogLine& log, const std::function<void()>& after_log = {});

/// Nudges the device out of the external clock and trigger it latches: plays the first entry of
/// `table` once on the internal clock with the continuous trigger and stops it at once. A failure
/// is reported to `log` as non-fatal and goes no further. Blocks for the device and about 50 ms.
void reset_from_external(
    const std::shared_ptr<Feld::FeldSystem>& feld, const ImageTableMap& table, const ImagePlayback::LogLine& log);
