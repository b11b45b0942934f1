// SPDX-License-Identifier: GPL-3.0-or-later
// A script's playback: the session's procedure on a thread of its own, which never needs the GIL.

#include "PyPlayback.h"

#include "device/DeviceSession.h"
#include "device/DeviceState.h"
#include "device/SelectorTexts.h"
#include "device/SessionPlayback.h"

#include <map>
#include <thread>

namespace ardley_py {

namespace {

    using namespace std::chrono_literals;

    constexpr auto kPlaybackPoll = 50ms;

    QString selector_text(const std::string& value, const std::map<std::string, QString>& choices, const char* what)
    {
        const auto choice = choices.find(value);
        if (choice != choices.end())
            return choice->second;
        std::string allowed;
        for (const auto& [key, text] : choices)
            allowed += (allowed.empty() ? "'" : ", '") + key + "'";
        throw py::value_error(std::string(what) + " must be one of " + allowed + ", not '" + value + "'");
    }

    QString clock_text(const std::string& clock)
    {
        return selector_text(clock,
            { { "image", SelectorText::kImageFileClock }, { "user", SelectorText::kUserDefinedClock },
                { "external", SelectorText::kExternalClock } },
            "clock");
    }

    QString trigger_text(const std::string& trigger)
    {
        return selector_text(trigger,
            { { "continuous", SelectorText::kContinuous }, { "external", SelectorText::kExternalGate } }, "trigger");
    }

    QString stop_style_text(const std::string& style)
    {
        return selector_text(
            style, { { "graceful", SelectorText::kGraceful }, { "immediate", SelectorText::kImmediate } }, "style");
    }

} // namespace

template <class Done> bool PyPlayback::Running::wait(Interruptible& interrupt, Done done)
{
    for (;;) {
        {
            std::unique_lock held(lock);
            if (changed.wait_for(held, kPlaybackPoll, [&] { return done(); }))
                return true;
        }
        if (interrupt.check())
            return false;
    }
}

PyPlayback::PyPlayback(std::shared_ptr<DeviceSession> session, LineQueue& lines)
    : _session(std::move(session))
    , _lines(lines)
{
}

PyPlayback::~PyPlayback() { end(); }

void PyPlayback::remember(const std::vector<Feld::Image>& images)
{
    py::gil_scoped_release unlocked;
    std::lock_guard held(_play_lock);
    for (const Feld::Image& image : images)
        _images.insert_or_assign(image.Name(), image);
}

ImagePlayback::LogLine PyPlayback::_queue_line()
{
    return [this](const Report& line) { _lines.push(line); };
}

void PyPlayback::play(
    const std::string& name, const std::string& clock, double user_khz, int ext_divide, const std::string& trigger)
{
    PlaybackSettings settings { clock_text(clock), user_khz, ext_divide, trigger_text(trigger), {} };
    Interruptible interrupt;
    std::optional<ImagePlayback::Outcome> failed;
    try {
        py::gil_scoped_release unlocked;
        std::lock_guard held(_play_lock);
        _join_ended();
        SessionPlayback& playback = _session->playback();
        const SessionPlayback::Prepared found = playback.prepare(name, settings, _queue_line());

        // The image's own clock is known for images downloaded through this object; any other
        // entry plays as an image without clock data.
        const auto known = _images.find(name);
        const Feld::Image image = known != _images.end() ? known->second : Feld::Image(name);
        settings.stop_style = _stop_style;
        auto running = std::make_unique<Running>();
        running->playback = playback.begin(found, image, settings);
        Running* r = running.get();
        running->thread = std::thread([this, r] {
            ImagePlayback::Outcome outcome = r->playback->run(
                _queue_line(), [](bool) {},
                [r] {
                    std::lock_guard lock(r->lock);
                    r->played = true;
                    r->changed.notify_all();
                });
            std::lock_guard lock(r->lock);
            r->outcome = std::move(outcome);
            r->finished = true;
            r->changed.notify_all();
        });
        _running = std::move(running);
        if (!_running->wait(interrupt, [r] { return r->played || r->finished; })) {
            _stop_running();
        } else {
            std::unique_lock lock(r->lock);
            if (r->finished && !r->outcome.ok) {
                failed = r->outcome;
                lock.unlock();
                _stop_running();
            }
        }
    } catch (...) {
        interrupt.flush_then_raise(_lines);
        throw;
    }
    interrupt.flush_then_raise(_lines);
    if (failed)
        throw DeviceFailure(failed->message, failed->failure.value_or(unknown_failure()));
}

void PyPlayback::stop(const std::string& style, bool wait)
{
    const QString style_text = stop_style_text(style);
    Interruptible interrupt;
    std::optional<ImagePlayback::Outcome> outcome;
    bool unknown_end = false;
    {
        py::gil_scoped_release unlocked;
        std::lock_guard held(_play_lock);
        _stop_style = style_text;
        _session->playback().request_stop(style_text, _queue_line());
        if (_running) {
            Running* r = _running.get();
            // Ctrl-C leaves the playback to end on its own.
            if (r->wait(interrupt, [r] { return r->finished; })) {
                r->thread.join();
                outcome = r->outcome;
                _running.reset();
            }
        }
        // The device ends a graceful stop's pass on its own time; the session knows when.
        while (wait && !interrupt.interrupted()) {
            const PlaybackState now = _session->state().snapshot().playback;
            if (now.phase != PlaybackState::Phase::Stopping)
                break;
            if (!now.expected_end) {
                unknown_end = true;
                break;
            }
            std::this_thread::sleep_for(kPlaybackPoll);
            if (interrupt.check())
                break;
        }
    }
    interrupt.flush_then_raise(_lines);
    if (unknown_end)
        log_line(QStringLiteral("The playback runs on an external clock or gate: the end of its pass is not "
                                "known; stop(style='immediate') ends it at once."),
            Level::Warning);
    if (outcome && !outcome->ok)
        throw DeviceFailure(outcome->message, outcome->failure.value_or(unknown_failure()));
}

std::string PyPlayback::state() const
{
    switch (_session->state().snapshot().playback.phase) {
    case PlaybackState::Phase::Idle:
        return "idle";
    case PlaybackState::Phase::Playing:
        return "playing";
    case PlaybackState::Phase::Stopping:
        return "stopping";
    case PlaybackState::Phase::Unknown:
        return "unknown";
    }
    return "unknown";
}

bool PyPlayback::playing() const { return state() != "idle"; }
void PyPlayback::_join_ended()
{
    if (!_running)
        return;
    {
        std::lock_guard lock(_running->lock);
        if (!_running->finished)
            return;
    }
    _running->thread.join();
    _running.reset();
}

void PyPlayback::_stop_running()
{
    if (!_running)
        return;
    _session->playback().request_stop(std::nullopt, _queue_line());
    _running->thread.join();
    _running.reset();
}

void PyPlayback::end() noexcept
{
    std::lock_guard held(_play_lock);
    _stop_running();
}

} // namespace ardley_py
