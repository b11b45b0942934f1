// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/SessionPlayback.h"

#include "device/DeviceHandles.h"
#include "device/SelectorTexts.h"

#include <feld/ImagePlayer.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;
using Phase = PlaybackState::Phase;

// Returns the failure for the caller to throw, so that find() and begin() refuse with the same
// words.
DeviceFailure busy()
{
    Failure failure;
    failure.kind = FailureKind::Busy;
    failure.words = QStringLiteral("A playback is running; stop it first.");
    return DeviceFailure(failure.words, failure);
}

} // namespace

SessionPlayback::SessionPlayback(std::shared_ptr<Feld::FeldSystem> feld, std::shared_ptr<DeviceStateModel> model)
    : _feld(std::move(feld))
    , _model(std::move(model))
{
}

SessionPlayback::~SessionPlayback()
{
    {
        // Set under the lock, so that the watcher cannot miss it between testing _quit and going
        // to sleep; a thread still joinable at destruction would terminate the program.
        std::lock_guard lock(_lock);
        _quit = true;
    }
    _changed.notify_all();
    if (_watcher.joinable())
        _watcher.join();
}

SessionPlayback::Prepared SessionPlayback::prepare(const std::string& name, const PlaybackSettings& settings,
    const LogLine& log, const std::function<void()>& after_reset_line)
{
    // Finding comes first: a running playback or an unknown name raises before the device is
    // reset.
    Prepared found = find(name);
    reset_if_due(settings, log, after_reset_line);
    return found;
}

bool SessionPlayback::reset_if_due(
    const PlaybackSettings& settings, const LogLine& log, const std::function<void()>& after_reset_line)
{
    if (!needs_reset_for(settings))
        return false;
    force_reset_from_external(_feld, *_model->snapshot().images.table, log, after_reset_line);
    return true;
}

SessionPlayback::Prepared SessionPlayback::find(const std::string& name)
{
    // An early refusal only: the lock is free again once running() returns, so begin() repeats the
    // test under the lock it starts the playback with.
    if (running())
        throw busy();
    // Holding the shared pointer keeps this table, and the entry found in it, alive even when
    // another thread replaces the model's.
    std::shared_ptr<const ImageTableMap> table = _model->snapshot().images.table;
    if (!table->contains(name)) {
        // Built before the model is touched: if reading raises, the model keeps its old table.
        auto fresh = std::make_shared<const ImageTableMap>(build_image_table_map(_feld));
        _model->change([&fresh](DeviceState& state) { state.images.table = fresh; });
        table = std::move(fresh);
    }
    const Feld::ImageTableEntry* entry = table->find(name);
    if (!entry) {
        Failure failure;
        failure.kind = FailureKind::NotFound;
        failure.subject = QString::fromStdString(name);
        failure.words = QStringLiteral("Image '%1' not found in device image table.").arg(failure.subject);
        _model->note(failure_report(failure.words, failure));
        throw DeviceFailure(failure.words, failure);
    }
    return { *entry, name };
}

std::shared_ptr<ImagePlayback> SessionPlayback::begin(
    const Prepared& prepared, const Feld::Image& img_obj, const PlaybackSettings& settings)
{
    // Without a value there is no pass limit and the check is skipped; 0 or -1 raises.
    if (settings.repeats && *settings.repeats < 1) {
        Failure failure;
        failure.kind = FailureKind::BadArgument;
        failure.words = QStringLiteral("A playback plays 1 pass or more, not %1.").arg(*settings.repeats);
        throw DeviceFailure(failure.words, failure);
    }
    // Declared outside the locked block, so that the old player is let go only after _lock is
    // free.
    std::shared_ptr<Feld::ImagePlayer> released;
    std::shared_ptr<ImagePlayback> run;
    {
        std::lock_guard lock(_lock);
        if (_run)
            throw busy();
        // A new Play ends whatever the device still played.
        released = _to_idle();
        // Events from earlier hooks are stale from here on: one made with generation 3 is dropped
        // once this reads 4.
        ++_generation;
        _points = prepared.entry.NPts();
        // Otherwise _pass_end() could count from the previous playback's Play.
        _played.reset();
        // Recorded when the playback is made, not when it plays, so a playback that fails to start
        // still counts for needs_reset_for().
        _last_external = settings.uses_external();
        _stop_style = settings.stop_style;
        _image = QString::fromStdString(prepared.name);
        _settings = settings;
        run = std::make_shared<ImagePlayback>(_feld, prepared.entry, img_obj, settings, _hook(_generation));
        _run = run;
    }
    // Only after the lock is released: _publish() takes _lock itself and the mutex is not
    // recursive.
    _publish();
    return run;
}

bool SessionPlayback::running() const
{
    std::lock_guard lock(_lock);
    return _run != nullptr;
}

bool SessionPlayback::can_stop() const
{
    std::lock_guard lock(_lock);
    return _run || (_kept && (_state.phase == Phase::Stopping || _state.phase == Phase::Unknown));
}

bool SessionPlayback::request_stop(const std::optional<QString>& chosen, const LogLine& log)
{
    std::shared_ptr<ImagePlayback> run;
    std::shared_ptr<Feld::ImagePlayer> kept;
    std::uint64_t generation = 0;
    QString style;
    {
        std::lock_guard lock(_lock);
        if (chosen)
            _stop_style = *chosen;
        style = _stop_style;
        run = _run;
        // The copied pointer keeps the player alive through the Stop, even if another thread goes
        // idle meanwhile.
        if (!run && (_state.phase == Phase::Stopping || _state.phase == Phase::Unknown))
            kept = _kept;
        // Taken together with the player: if a new playback begins during the Stop, the outcome
        // carries the old generation and cannot disturb the new state.
        generation = _generation;
    }
    // Outside the lock: the Stop blocks for the link, and its outcome comes back through the hook.
    if (run) {
        // Without a choice the run keeps the style that begin() or set_stop_style() handed it.
        if (chosen)
            run->set_stop_style(style);
        run->request_stop(log);
        return true;
    }
    if (!kept)
        return false;
    stop_player(*kept, stop_style_for(style), log, _hook(generation));
    return true;
}

bool SessionPlayback::set_stop_style(const QString& style)
{
    std::shared_ptr<ImagePlayback> run;
    {
        std::lock_guard lock(_lock);
        _stop_style = style;
        run = _run;
    }
    if (!run)
        return false;
    run->set_stop_style(style);
    return true;
}

bool SessionPlayback::needs_reset_for(const PlaybackSettings& next) const
{
    std::lock_guard lock(_lock);
    return needs_external_reset(_last_external, next);
}

void SessionPlayback::end() noexcept
{
    std::shared_ptr<Feld::ImagePlayer> released;
    {
        std::lock_guard lock(_lock);
        // Makes each hook handed out so far stale. _quit, which nothing clears, then ends the
        // watcher and keeps a later event from starting one.
        ++_generation;
        released = _to_idle();
        _quit = true;
    }
    _changed.notify_all();
    _publish();
}

ImagePlayback::Hook SessionPlayback::_hook(std::uint64_t generation)
{
    // The playback may outlive the session (a thread still winding up at exit): it then tells no one.
    return [weak = weak_from_this(), generation](const PlaybackEvent& event) {
        if (const std::shared_ptr<SessionPlayback> self = weak.lock())
            self->_on_event(generation, event);
    };
}

// Moves the state by event: Made leads to Playing, a graceful Stopped to Stopping, StopFailed to
// Unknown, and an immediate Stopped to idle. Failed and Ended lead to idle only from some phases.
// Player release, publishing and the failure note wait until the lock is free.
void SessionPlayback::_on_event(std::uint64_t generation, const PlaybackEvent& event)
{
    using What = PlaybackEvent::What;
    std::shared_ptr<Feld::ImagePlayer> released;
    std::optional<Failure> noted;
    {
        std::lock_guard lock(_lock);
        if (generation != _generation)
            return;
        switch (event.what) {
        case What::Made:
            _kept = event.player;
            _clock = event.clock;
            _trigger = event.trigger;
            // A fresh state drops the expected end and the failure of whatever came before.
            _state = PlaybackState {};
            _state.phase = Phase::Playing;
            _state.image = _image;
            _state.clock_source = _settings.clock_source;
            _state.user_clock_khz = _settings.user_clock_khz;
            _state.ext_divide = _settings.ext_divide;
            _state.trigger_mode = _settings.trigger_mode;
            _state.repeats = _settings.repeats;
            break;
        case What::Played:
            // Kept whole, because _pass_end() needs the times around Play as well as the end
            // estimated here.
            _played = event;
            // A finite playback ends on its own then; its run ends with it, which makes the model idle.
            if (_state.phase == Phase::Playing)
                _state.expected_end = event.end;
            break;
        case What::Stopped:
        case What::StopFailed:
            // The device is known to have ended the playback already (an immediate Stop, or the end
            // of the pass): a later Stop of it changes nothing; only its failure is told.
            if (_state.phase == Phase::Idle && !_kept) {
                noted = event.failure;
                break;
            }
            if (event.what == What::StopFailed) {
                // _kept stays, so that request_stop() can try again; without an expected end the
                // watcher leaves this phase alone.
                _state.phase = Phase::Unknown;
                _state.expected_end.reset();
                _state.failure = event.failure;
                noted = event.failure;
            } else if (event.style == Feld::StopStyle::IMMEDIATELY) {
                // _run stays set until Ended, so begin() still refuses while the stopped playback
                // winds up.
                released = _to_idle();
            } else {
                const auto end = _pass_end(event);
                // A further graceful Stop changes nothing on the device: the earliest end holds.
                if (_state.phase != Phase::Stopping || !_state.expected_end)
                    _state.expected_end = end;
                else if (end && *end < *_state.expected_end)
                    _state.expected_end = end;
                _state.phase = Phase::Stopping;
                _state.failure.reset();
                // One watcher serves all later stops. It needs _lock first, so it sees the state
                // only after this event is handled.
                if (_state.expected_end && !_watcher.joinable() && !_quit)
                    _watcher = std::thread([this] { _watch_pass_ends(); });
            }
            break;
        case What::Failed:
            noted = event.failure;
            // Before or at Play: the device did not start playing this image.
            if (_state.phase == Phase::Playing || _state.phase == Phase::Idle)
                released = _to_idle();
            break;
        case What::Ended:
            _run.reset();
            // After a graceful or failed Stop the run can end before the device does: the model
            // then stays in that phase, and the watcher or a further Stop brings it to idle.
            if (_state.phase == Phase::Playing)
                released = _to_idle();
            break;
        }
    }
    _changed.notify_all();
    _publish();
    if (noted)
        _model->note(failure_report(noted->words, *noted));
}

// Leaves _run and _generation alone; those follow the run and begin() or end(). The caller must
// keep the result until it has released _lock.
std::shared_ptr<Feld::ImagePlayer> SessionPlayback::_to_idle()
{
    _state = PlaybackState {};
    return std::exchange(_kept, nullptr);
}

std::optional<Clock::time_point> SessionPlayback::_pass_end(const PlaybackEvent& stopped) const
{
    // Without a known pass length or a recorded Play there is no estimate, and the model reads
    // stopping until another event changes it.
    const std::optional<double> pass_s = pass_seconds(_clock, _trigger, _points);
    if (!pass_s || !_played)
        return std::nullopt;
    // The device ends the pass under way when it takes Stop, which lies between the call's start
    // and return: counting from Play's start to Stop's return never ends before the device does.
    const double elapsed_s = std::chrono::duration<double>(stopped.after - _played->before).count();
    // With passes of 2 s and 4.5 s elapsed, ceil(2.25) gives 3 passes; a playback of 2 repeats is
    // cut to 2. A Stop at once still counts 1 pass.
    double passes = std::max(1.0, std::ceil(elapsed_s / *pass_s));
    // A finite playback ends with its last pass all the same.
    if (_settings.repeats)
        passes = std::min(passes, double(*_settings.repeats));
    return end_after_passes(*_played, *pass_s, passes);
}

void SessionPlayback::_watch_pass_ends()
{
    std::unique_lock lock(_lock);
    while (!_quit) {
        if (_state.phase != Phase::Stopping || !_state.expected_end) {
            _changed.wait(lock);
            continue;
        }
        // Both are copied because the wait releases _lock: a new playback, or an end moved from 12
        // s to 10 s, must wake this thread to start over.
        const std::uint64_t generation = _generation;
        const Clock::time_point end = *_state.expected_end;
        const bool ended = !_changed.wait_until(lock, end, [&] {
            return _quit || _generation != generation || _state.phase != Phase::Stopping || _state.expected_end != end;
        });
        // True means the predicate held, so the state is read afresh; false means the time came
        // with the same stop still pending.
        if (!ended)
            continue;
        std::shared_ptr<Feld::ImagePlayer> released = _to_idle();
        // _publish() locks _lock itself, and the player goes before the model reads idle.
        lock.unlock();
        released.reset();
        _publish();
        lock.lock();
    }
}

// Call without _lock held.
void SessionPlayback::_publish()
{
    // Reads the state when the model takes it: whichever thread publishes last, the model ends with
    // the latest state.
    _model->change([this](DeviceState& state) {
        std::lock_guard lock(_lock);
        state.playback = _state;
    });
}
