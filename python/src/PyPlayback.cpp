// SPDX-License-Identifier: GPL-3.0-or-later
// A script's playback: the session's procedure on a thread of its own, which never needs the GIL.

#include "PyPlayback.h"

#include "device/DeviceSession.h"
#include "device/DeviceState.h"
#include "device/SelectorTexts.h"
#include "device/SessionPlayback.h"

#include <cmath>
#include <map>
#include <thread>

namespace ardley_py {

namespace {

    using namespace std::chrono_literals;

    // The user clock's rate when a script names none, as the window's box starts.
    constexpr double kDefaultUserKhz = 100.0;

    // Matches exactly, case included. The map iterates in key order, so a refusal lists the
    // choices alphabetically: clock 'ext' gives "clock must be one of 'external', 'image', 'user',
    // not 'ext'".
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

PyPlayback::PyPlayback(std::shared_ptr<DeviceSession> session, LineQueue& lines)
    : _session(std::move(session))
    , _lines(lines)
{
}

// The thread uses this object and its queue, so it is joined before the members go; destroying a
// std::thread that is still joinable would end the process.
PyPlayback::~PyPlayback() { end(); }

void PyPlayback::remember(const std::vector<Feld::Image>& images, const std::optional<std::string>& unverified)
{
    // The GIL is let go before _play_lock is awaited, since its holder may be joining a playback.
    // Declared in this order, the lock is released before the GIL is taken back, so this call does
    // not wait for the GIL with the lock held.
    Unlocked unlocked;
    std::lock_guard held(_play_lock);
    for (const Feld::Image& image : images) {
        _images.insert_or_assign(image.Name(), image);
        _unverified.erase(image.Name());
    }
    // After the loop, which would otherwise erase the mark of an image in the same batch.
    if (unverified)
        _unverified.insert(*unverified);
}

ImagePlayback::LogLine PyPlayback::_queue_line()
{
    return [this](const Report& line) { _lines.push(line); };
}

// Begins the playback under _play_lock, then waits outside it until the thread reports that the
// device played or that the run ended. A failure seen by then is thrown here; a later one stays in
// _running, where a following stop() can find and throw it.
void PyPlayback::play(const std::string& name, const std::optional<Feld::Image>& given, const std::string& clock,
    std::optional<double> user_hz, std::optional<int> ext_divide, const std::string& trigger,
    std::optional<int> repeats, bool wait)
{
    if (wait && !repeats)
        throw py::value_error("wait=True needs repeats: a playback that repeats for ever ends only at stop()");
    // A setting that only one clock source reads is refused with any other, not passed over.
    if (user_hz && clock != "user")
        throw py::value_error("user_hz applies to clock='user' only, not clock='" + clock + "'");
    if (ext_divide && clock != "external")
        throw py::value_error("ext_divide applies to clock='external' only, not clock='" + clock + "'");
    // Infinity passes the test against 0, so isfinite() has to refuse it; NaN fails either way.
    if (user_hz && !(std::isfinite(*user_hz) && *user_hz > 0))
        throw py::value_error(
            "user_hz must be a finite number above 0, not " + py::repr(py::float_(*user_hz)).cast<std::string>());
    if (ext_divide && *ext_divide < 1)
        throw py::value_error("ext_divide must be 1 or more, not " + std::to_string(*ext_divide));
    // The selector texts are checked here, before the session is touched. The rate goes from Hz to
    // kHz: user_hz=50000 becomes 50.0, and no user_hz gives 100.0. The stop style is set later, as
    // it must be read under _play_lock.
    PlaybackSettings settings { clock_text(clock), user_hz ? *user_hz / 1000.0 : kDefaultUserKhz,
        ext_divide.value_or(1), trigger_text(trigger), {}, repeats };
    _lines.flush();
    std::shared_ptr<Running> r;
    {
        // Held only to begin: the wait below runs Python's signal handlers, which may use this
        // Device (close() it, read playing), so no lock of the module's is held across it.
        Unlocked unlocked;
        std::lock_guard held(_play_lock);
        _join_ended();
        SessionPlayback& playback = _session->playback();
        const SessionPlayback::Prepared found = playback.prepare(name, settings, _queue_line());
        // The session runs no playback now: a thread still here is at its very end (a finite playback
        // that ended on its own), and is joined before its place is taken.
        if (_running) {
            _running->thread.join();
            _running.reset();
        }

        // The image's own clock is known for images given or downloaded through this object; any
        // other entry plays as an image without clock data.
        const auto known = _images.find(name);
        const Feld::Image image = given ? *given : known != _images.end() ? known->second : Feld::Image(name);
        if (!given && known == _images.end() && settings.clock_source == SelectorText::kImageFileClock)
            _lines.push(QStringLiteral("Image '%1': its clock data are not known here (neither given nor downloaded "
                                       "through this Device); the device plays it at the library's fallback rate.")
                            .arg(QString::fromStdString(name)),
                Level::Warning);
        // Looked up by name, so the warning also comes when the script passes an image itself; the
        // playback begins all the same.
        if (_unverified.count(name))
            _lines.push(QStringLiteral("Image '%1' failed its verification: the device may hold other points than "
                                       "were sent.")
                            .arg(QString::fromStdString(name)),
                Level::Warning);
        settings.stop_style = _stop_style;
        r = std::make_shared<Running>();
        r->playback = playback.begin(found, image, settings);
        // The lambda's own reference keeps the Running alive while the thread works. The outcome
        // and finished are set under one lock, so whoever sees finished may read the outcome. The
        // lambda takes r->lock but not _play_lock, so the thread can be joined with _play_lock
        // held.
        r->thread = std::thread([this, r] {
            ImagePlayback::Outcome outcome = r->playback->run(
                _queue_line(), [](bool) {},
                [r] {
                    std::lock_guard lock(r->lock);
                    r->played = true;
                });
            std::lock_guard lock(r->lock);
            r->outcome = std::move(outcome);
            r->finished = true;
        });
        // Set only once the thread exists and reset only after its join, so whoever finds _running
        // set under _play_lock can join it.
        _running = r;
    }
    OffThread off(&_lines);
    // finished counts too, since a run that fails before the device plays does not set played. A
    // false result means that the wait was interrupted. The test uses r because another thread may
    // reset _running meanwhile.
    const bool started = off.wait([&r] {
        std::lock_guard lock(r->lock);
        return r->played || r->finished;
    });
    std::optional<ImagePlayback::Outcome> failed;
    if (started) {
        std::lock_guard lock(r->lock);
        if (r->finished && !r->outcome.ok)
            failed = r->outcome;
    }
    if (!started || failed) {
        // Ctrl-C before the device played, or a failure: nothing is left playing, not even a pass.
        Unlocked unlocked;
        std::lock_guard held(_play_lock);
        // Another thread may have joined this playback or begun a newer one since; only the one
        // begun here is stopped.
        if (_running == r)
            _stop_running(SelectorText::kImmediate);
    }
    // Raised only now, with the playback stopped and the lock released; a pending interrupt thus
    // goes before a failure.
    off.raise_pending();
    if (failed)
        throw DeviceFailure(failed->message, failed->failure.value_or(unknown_failure()));
    // this-> reaches the method, which the parameter hides. The result is dropped: on an external
    // clock the wait may give up with a warning, and play() still returns normally.
    if (wait)
        this->wait(std::nullopt);
}

// Polls the session's state rather than _running, so it needs no _play_lock and a stop() from
// another thread can go ahead meanwhile.
bool PyPlayback::wait(std::optional<std::chrono::milliseconds> timeout)
{
    using Clock = std::chrono::steady_clock;
    using Phase = PlaybackState::Phase;
    // Counted on a clock that does not jump with the wall clock. With a timeout of 0 the first
    // look at the state decides: true if idle, else false.
    const std::optional<Clock::time_point> deadline = timeout ? std::optional(Clock::now() + *timeout) : std::nullopt;
    _lines.flush();
    enum class End { Over, TimedOut, Forever, NotKnown } end = End::Over;
    OffThread off(&_lines);
    off.wait([&] {
        const PlaybackState now = _session->state().snapshot().playback;
        // Tested before the deadline, so a device found idle counts as over even when the time has
        // run out.
        if (now.phase == Phase::Idle) {
            end = End::Over;
            return true;
        }
        if (deadline) {
            // With a limit, anything may end it meanwhile: a stop() from another thread too.
            end = End::TimedOut;
            return Clock::now() >= *deadline;
        }
        if (now.phase == Phase::Playing && !now.repeats) {
            end = End::Forever;
            return true;
        }
        // Provisional: while an expected end exists the polling goes on, and a later round sets
        // end anew. An interrupted wait can leave this value behind, so raise_pending() has to
        // come before end is read.
        end = End::NotKnown;
        return !now.expected_end;
    });
    off.raise_pending();
    if (end == End::Forever)
        log_line(QStringLiteral("The playback repeats until stop(): there is no end to wait for; give play() "
                                "repeats= for one that ends."),
            Level::Warning);
    if (end == End::NotKnown)
        log_line(QStringLiteral("The playback runs on an external clock or gate, or a Stop was refused: its end "
                                "is not known; stop(style='immediate') ends it at once."),
            Level::Warning);
    return end == End::Over;
}

void PyPlayback::stop(const std::string& style, bool wait)
{
    const QString style_text = stop_style_text(style);
    _lines.flush();
    std::shared_ptr<Running> r;
    {
        Unlocked unlocked;
        std::lock_guard held(_play_lock);
        // Kept for the next play() as well, which hands it to the session in its settings.
        _stop_style = style_text;
        _session->playback().request_stop(style_text, _queue_line());
        r = _running;
    }
    OffThread off(&_lines);
    std::optional<ImagePlayback::Outcome> outcome;
    // Ctrl-C leaves the playback to end on its own.
    if (r && off.wait([&r] {
            std::lock_guard lock(r->lock);
            return r->finished;
        })) {
        Unlocked unlocked;
        std::lock_guard held(_play_lock);
        // Two stop() calls can wait for the same run. The first to get the lock joins it, since a
        // second join would throw; both then read the outcome through their own r.
        if (_running == r) {
            r->thread.join();
            _running.reset();
        }
        std::lock_guard lock(r->lock);
        outcome = r->outcome;
    }
    // The device ends a graceful stop's pass on its own time; the session knows when.
    bool unknown_end = false;
    if (wait && !off.abandoned()) {
        off.wait([&] {
            const PlaybackState now = _session->state().snapshot().playback;
            // Stopping without an expected end could be polled for ever, so it ends the wait and
            // leads to the warning below.
            unknown_end = now.phase == PlaybackState::Phase::Stopping && !now.expected_end;
            return now.phase != PlaybackState::Phase::Stopping || unknown_end;
        });
    }
    off.raise_pending();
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

std::string PyPlayback::summary() const
{
    const PlaybackState now = _session->state().snapshot().playback;
    if (now.phase == PlaybackState::Phase::Idle)
        return {};
    std::string text = state();
    if (!now.image.isEmpty())
        text += " '" + now.image.toStdString()
            + "' rpts=" + (now.repeats ? std::to_string(*now.repeats) : std::string("FOREVER"));
    return text;
}

void PyPlayback::_join_ended()
{
    if (!_running)
        return;
    {
        // The lock is released before reset(), which may destroy the Running together with this
        // mutex.
        std::lock_guard lock(_running->lock);
        if (!_running->finished)
            return;
    }
    _running->thread.join();
    _running.reset();
}

void PyPlayback::_stop_running(std::optional<QString> style)
{
    if (!_running)
        return;
    _session->playback().request_stop(style, _queue_line());
    _running->thread.join();
    _running.reset();
}

void PyPlayback::end() noexcept
{
    std::lock_guard held(_play_lock);
    _stop_running();
}

} // namespace ardley_py
