// SPDX-License-Identifier: GPL-3.0-or-later
#include "SimulatedDevice.h"

#include "feld/Error.h"

#include <algorithm>
#include <cmath>

// The device's player. Passes are not ticked one by one: a playback records when its first
// pass began and how long a pass takes, and the number of passes follows from the time.
// Only the moments that change the state (the end of a finite or gracefully stopped
// playback) are put on the timeline.

namespace Feld::detail {

using Mode = Sim::PlayerState::Mode;

// Models playback from a start time and a pass length, so completed passes are computed whenever
// they are asked for. Play() ends any earlier playback, settles clock and trigger, then either
// begins passes or waits for FireExternalTrigger(). Finite playbacks and graceful stops leave one
// end task on _timeline; it and an immediate stop both finish in _end_playback_locked(). All of
// this shares player under _state_mutex: the methods without _locked in their name take it, and
// the others expect it held.
void SimulatedDevice::CheckPlayable(const ImageTableEntry& e)
{
    std::lock_guard lock(_state_mutex);
    RequireConnectedLocked("ImagePlayer");
    auto it = std::find_if(
        image_table.begin(), image_table.end(), [&](const StoredImage& s) { return s.entry.Handle() == e.Handle(); });
    if (it == image_table.end())
        throw Error(ErrorPrefix(*this, "ImagePlayer") + "image '" + e.Name() + "' (handle " + std::to_string(e.Handle())
            + ") is not in the device's image table; download it first");
}

// Counts passes of the current playback only; those of earlier playbacks are in passes_done.
std::uint64_t SimulatedDevice::_passes_now_locked(Clock::time_point now) const
{
    if (player.mode != Mode::PLAYING && player.mode != Mode::STOPPING)
        return 0;
    // pass_s is 0 when the clock rate is not positive; the negated test also catches NaN before
    // the division below.
    if (!(player.pass_s > 0))
        return 0;
    const double elapsed = std::chrono::duration<double>(now - player.pass0).count();
    if (elapsed <= 0)
        return 0;
    // A pass that ends at this very moment counts, whatever the rounding of the division.
    auto n = std::uint64_t(std::floor(elapsed / player.pass_s + 1e-9));
    // The cap matters when the end task runs late: with 3 repeats of 0.01 s, a look at 0.05 s
    // finds 5 passes by division but reports 3.
    if (player.repeats == ImageRepeats::NONE)
        n = std::min<std::uint64_t>(n, 1);
    else if (player.repeats == ImageRepeats::PROGRAM)
        n = std::min<std::uint64_t>(n, std::uint64_t(std::max(player.n_rpts, 1)));
    return n;
}

void SimulatedDevice::_end_playback_locked(Clock::time_point at)
{
    // Must come before the mode changes, because an idle player counts 0 passes and the finished
    // ones would be lost.
    player.passes_done += _passes_now_locked(at);
    player.mode = Mode::IDLE;
    if (player.end_task) {
        _timeline.Cancel(player.end_task);
        player.end_task = 0;
    }
}

void SimulatedDevice::_schedule_end_locked(Clock::time_point at)
{
    if (player.end_task)
        _timeline.Cancel(player.end_task);
    // The task remembers which playback it belongs to, so one that was already firing when a new
    // Play() came in does not end the newer playback.
    const auto playback = player.playback;
    player.end_task = _timeline.PostAt(at, [w = weak_from_this(), playback, at] {
        auto d = w.lock();
        if (!d)
            return;
        std::lock_guard lock(d->_state_mutex);
        if (d->player.playback != playback || d->player.mode == Mode::IDLE)
            return;
        // This task is the one running, so its id is cleared first and _end_playback_locked() has
        // nothing to cancel.
        d->player.end_task = 0;
        // Counts up to the planned moment rather than the current time, so a late timeline adds no
        // passes.
        d->_end_playback_locked(at);
    });
}

// Starts the pass clock at now. A FOREVER playback gets no end task and runs until Stop() or
// another Play(); 3 repeats of 0.01 s get one due 30 ms after now.
void SimulatedDevice::_begin_passes_locked(Clock::time_point now)
{
    player.mode = Mode::PLAYING;
    player.pass0 = now;
    if (player.repeats != ImageRepeats::FOREVER) {
        const int passes = player.repeats == ImageRepeats::NONE ? 1 : std::max(player.n_rpts, 1);
        // Rounded up: the end never comes before the last pass has ended.
        _schedule_end_locked(
            now + std::chrono::ceil<Clock::duration>(std::chrono::duration<double>(passes * player.pass_s)));
    }
}

void SimulatedDevice::Play(PlayerHandle& h, ImageTrigger trig)
{
    std::unique_lock lock(_state_mutex);
    RequireConnectedLocked("Play");
    auto it = std::find_if(image_table.begin(), image_table.end(),
        [&](const StoredImage& s) { return s.entry.Handle() == h.entry.Handle(); });
    if (it == image_table.end())
        throw Error(ErrorPrefix(*this, "Play") + "image '" + h.entry.Name() + "' is no longer in the image table");
    if (it->entry.NPts() == 0)
        throw Error(ErrorPrefix(*this, "Play") + "image '" + h.entry.Name() + "' has no points");

    // The checks above come first, so a refused call leaves the running playback untouched.
    const auto now = Clock::now();
    if (player.mode != Mode::IDLE)
        _end_playback_locked(now);

    // An internal-clock, continuous playback clears what earlier external playbacks latched.
    if (h.cfg.int_ext == PointClock::INTERNAL && trig == ImageTrigger::CONTINUOUS
        && h.cfg.trig == ImageTrigger::CONTINUOUS) {
        player.latch_clock = false;
        player.latch_trigger = false;
    }
    // Latches outlast the playback that set them. After one on the external clock, an
    // internal-clock request with an external trigger does not meet the clearing condition above
    // and still runs on the external clock.
    if (h.cfg.int_ext == PointClock::EXTERNAL)
        player.latch_clock = true;
    if (trig == ImageTrigger::EXTERNAL || h.cfg.trig == ImageTrigger::EXTERNAL)
        player.latch_trigger = true;

    player.clock = player.latch_clock ? PointClock::EXTERNAL : PointClock::INTERNAL;
    player.trigger = player.latch_trigger ? ImageTrigger::EXTERNAL : trig;
    // A divider below 1 counts as 1, which also rules out a division by zero.
    if (player.clock == PointClock::EXTERNAL)
        player.clock_hz = props.external_clock_hz / std::max(h.ext_divide, 1);
    else
        player.clock_hz = h.internal_hz > 0 ? h.internal_hz : 100e3;
    player.repeats = h.cfg.rpts;
    player.n_rpts = h.cfg.n_rpts;
    player.handle = h.entry.Handle();
    // 2000 points at 100 kHz give a pass of 0.02 s.
    player.pass_s = player.clock_hz > 0 ? double(it->entry.NPts()) / player.clock_hz : 0.0;
    // The new number goes into the handle as well: Stop() compares the two, and end tasks of
    // earlier playbacks no longer match.
    player.playback += 1;
    player.plays += 1;
    h.playback = player.playback;

    if (player.trigger == ImageTrigger::EXTERNAL)
        player.mode = Mode::WAITING_TRIGGER;
    else
        _begin_passes_locked(now);

    // the command is on its way; the acknowledgement takes the round trip
    LinkWaitLocked(lock, props.latency, "Play");
}

// Acts only on the playback this handle started last. If another Play() has replaced it, nothing
// stops, but the call still takes its round trip.
void SimulatedDevice::Stop(PlayerHandle& h, StopStyle style)
{
    std::unique_lock lock(_state_mutex);
    RequireConnectedLocked("Stop");
    const auto now = Clock::now();
    if (player.playback == h.playback && player.mode != Mode::IDLE) {
        // Without a pass under way or a usable pass length there is no pass end to wait for, so
        // even a graceful stop ends at once. A repeated graceful stop finds STOPPING and leaves
        // the planned end as it is.
        if (style == StopStyle::IMMEDIATELY || player.mode == Mode::WAITING_TRIGGER || !(player.pass_s > 0)) {
            _end_playback_locked(now);
        } else if (player.mode == Mode::PLAYING) {
            // end at the end of the pass under way
            player.mode = Mode::STOPPING;
            const double elapsed = std::chrono::duration<double>(now - player.pass0).count();
            // With passes of 0.02 s and a stop at 0.05 s, 2.5 rounds up to 3 and the end falls at
            // 0.06 s. The minimum of 1 lets the first pass finish when the stop comes at its very
            // start.
            const double k = std::max(1.0, std::ceil(elapsed / player.pass_s));
            auto at
                = player.pass0 + std::chrono::ceil<Clock::duration>(std::chrono::duration<double>(k * player.pass_s));
            // Replaces the end a finite playback already had on the timeline.
            _schedule_end_locked(at);
        }
    }
    LinkWaitLocked(lock, props.latency, "Stop");
}

void SimulatedDevice::FireExternalTrigger()
{
    std::lock_guard lock(_state_mutex);
    // A trigger in any other mode is ignored, so it cannot restart passes already running.
    if (player.mode == Mode::WAITING_TRIGGER)
        _begin_passes_locked(Clock::now());
}

Sim::PlayerState SimulatedDevice::InspectPlayer() const
{
    std::lock_guard lock(_state_mutex);
    Sim::PlayerState s;
    s.mode = player.mode;
    s.handle = player.handle;
    s.clock = player.clock;
    s.trigger = player.trigger;
    s.clock_hz = player.clock_hz;
    s.repeats = player.repeats;
    s.latched_external_clock = player.latch_clock;
    s.latched_external_trigger = player.latch_trigger;
    s.plays = player.plays;
    // No pass is counted twice: the current playback enters passes_done only as it goes idle, when
    // the second term becomes 0.
    s.passes_completed = player.passes_done + _passes_now_locked(Clock::now());
    return s;
}

} // namespace Feld::detail
