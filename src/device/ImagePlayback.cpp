// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/ImagePlayback.h"

#include "device/DeviceCall.h"
#include "device/DeviceHandles.h"
#include "device/SelectorTexts.h"

#include <feld/ImagePlayer.h>
#include <feld/System.h>
#include <feld/Units.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <thread>
#include <utility>

namespace {

// Plays one device image from a blocking call, run, which makes and configures a player, publishes
// it under _player_lock, starts it and then polls until a stop is requested or the estimated end
// has passed. Another thread may meanwhile call request_stop, which raises a flag for run and also
// stops the published player directly. Each step is told to the hook, with clock readings taken
// around the device calls, and Ended comes last. The free functions choose the clock, estimate the
// end, and bring the device back from external mode by a short internal play.
constexpr double kFallbackClockKhz = 100.0;
// The longest planned sleep between two looks at the stop flag.
constexpr auto kStopPoll = std::chrono::milliseconds(50);
constexpr auto kResetPlay = std::chrono::milliseconds(50);
constexpr double kResetClockKhz = 100.0;
constexpr auto kResetSettle = std::chrono::milliseconds(150);
// Added to an estimated end: the device's clock and the time it takes to change its state are its
// own, and idle must never be claimed before the device is.
constexpr auto kPassEndMargin = std::chrono::milliseconds(50);

QString khz_text(double khz) { return QString::number(khz, 'f', 3); }

// An unreadable value counts as 0: the image then simply carries no clock of that kind.
template <class T> T read_or_zero(const std::function<T()>& read)
{
    // Only exceptions derived from std::exception become 0; others pass through to the caller.
    try {
        return read();
    } catch (const std::exception&) {
        return T {};
    }
}

} // namespace

ClockChoice choose_clock(const QString& clock_source, double user_clock_khz, int ext_divide,
    const std::function<double()>& read_rate, const std::function<int()>& read_divide)
{
    ClockChoice choice;
    // The image's own values are read only when neither selector text matches, so the first two
    // cases never call the readers.
    if (clock_source == SelectorText::kExternalClock) {
        choice.point_clock = Feld::PointClock::EXTERNAL;
        choice.ext_divide = ext_divide;
        choice.description = QStringLiteral("ext_div=%1").arg(ext_divide);
        return choice;
    }
    if (clock_source == SelectorText::kUserDefinedClock) {
        choice.internal_khz = user_clock_khz;
        choice.description = QStringLiteral("%1 kHz").arg(khz_text(user_clock_khz));
        return choice;
    }

    const double rate_hz = read_or_zero(read_rate);
    const int divide = read_or_zero(read_divide);
    // "> 0" also sends a NaN rate to the branches for an image without a clock rate.
    if (rate_hz > 0) {
        // Hz to kHz: 250000 becomes 250.0. A usable rate wins even when the image has a divider
        // too.
        choice.internal_khz = rate_hz / 1000.0;
    } else if (divide > 0) {
        choice.point_clock = Feld::PointClock::EXTERNAL;
        choice.ext_divide = divide;
        choice.description = QStringLiteral("image ext_div=%1").arg(divide);
        return choice;
    } else {
        // The flag lets _make_player log that this rate is not the image's own.
        choice.internal_khz = kFallbackClockKhz;
        choice.fallback = true;
    }
    choice.description = QStringLiteral("image clk=%1 kHz").arg(khz_text(choice.internal_khz));
    return choice;
}

Feld::ImageTrigger trigger_for(const QString& trigger_mode)
{
    // Any other text, an unknown one included, gives CONTINUOUS.
    return trigger_mode == SelectorText::kExternalGate ? Feld::ImageTrigger::EXTERNAL : Feld::ImageTrigger::CONTINUOUS;
}

Feld::StopStyle stop_style_for(const QString& stop_style)
{
    // Any text but the immediate one falls back to the graceful stop.
    return stop_style == SelectorText::kImmediate ? Feld::StopStyle::IMMEDIATELY : Feld::StopStyle::GRACEFULLY;
}

bool PlaybackSettings::uses_external() const
{
    return clock_source == SelectorText::kExternalClock || trigger_mode == SelectorText::kExternalGate;
}

// The starting stop style is read from the member _settings, since the parameter has been moved
// from by then. _settings must therefore stay declared before _stop_style, as members are
// initialised in declaration order.
ImagePlayback::ImagePlayback(std::shared_ptr<Feld::FeldSystem> feld, Feld::ImageTableEntry entry, Feld::Image img_obj,
    PlaybackSettings settings, Hook hook)
    : _feld(std::move(feld))
    , _entry(std::move(entry))
    , _img_obj(std::move(img_obj))
    , _settings(std::move(settings))
    , _hook(std::move(hook))
    , _stop_style(_settings.stop_style)
{
}

void ImagePlayback::_tell(const PlaybackEvent& event) const
{
    if (_hook)
        _hook(event);
}

ImagePlayback::~ImagePlayback()
{
    // The lock orders this release after run()'s last use of the pointer, in a way race checkers
    // can see even when the thread that ran it ended inside a framework.
    std::lock_guard lock(_player_lock);
    _player.reset();
}

ImagePlayback::Outcome ImagePlayback::run(
    const LogLine& log, const std::function<void(bool)>& playing_state, const std::function<void()>& played)
{
    using Clock = std::chrono::steady_clock;
    Outcome outcome;
    // The local reference keeps the player until run returns, after _player has been emptied.
    std::shared_ptr<Feld::ImagePlayer> player;
    // The Stop under way, so that a failure of it is told as one.
    std::optional<Feld::StopStyle> stopping;
    try {
        // Filled by _make_player through its reference parameter, and needed again below to
        // estimate the end.
        ClockChoice clock;
        MadePlayer made = _make_player(log, clock);
        player = made.player;
        {
            // From here on request_stop can find the player and call Stop on it from its own
            // thread, even before Play has been called.
            std::lock_guard lock(_player_lock);
            _player = player;
        }
        PlaybackEvent made_event = PlaybackEvent::of(PlaybackEvent::What::Made);
        made_event.player = player;
        made_event.clock = clock;
        made_event.trigger = made.trigger;
        _tell(made_event);
        playing_state(true);
        const QString name = QString::fromStdString(_entry.Name());
        log(plain_report(QStringLiteral("[Play] %1 | clock=%2 (%3) | trigger=%4 | rpts=%5")
                             .arg(name, _settings.clock_source, made.description, _settings.trigger_mode,
                                 _settings.repeats ? QString::number(*_settings.repeats) : QStringLiteral("FOREVER"))));
        PlaybackEvent sent = PlaybackEvent::of(PlaybackEvent::What::Played);
        // The two readings bracket the moment the device started. The estimated end counts from
        // the later one, so it does not come too early.
        sent.before = Clock::now();
        player->Play(made.trigger);
        sent.after = Clock::now();
        if (_settings.repeats) {
            // Without an estimate, as with an external clock or trigger, sent.end stays empty and
            // only a stop request ends the loop below, even though a repeat count is set.
            if (const auto pass_s = pass_seconds(clock, made.trigger, _entry.NPts()))
                sent.end = end_after_passes(sent, *pass_s, *_settings.repeats);
        }
        _tell(sent);
        if (played)
            played();

        // The flag is tested before the first sleep, so a stop requested while the player was
        // being made ends the wait at once. The sleep is cut short at the end time: with 30 ms
        // left it lasts 30 ms, not 50.
        while (!_stop_requested.load() && !(sent.end && Clock::now() >= *sent.end))
            std::this_thread::sleep_until(
                sent.end ? std::min(Clock::now() + kStopPoll, *sent.end) : Clock::now() + kStopPoll);

        // A stop request wins when both conditions hold. The other branch is reached only with
        // sent.end set, which needs a repeat count, so it may dereference repeats.
        if (_stop_requested.load()) {
            log(plain_report(QStringLiteral("[Stop] Stop requested (%1)...").arg(_stop_style_text())));
            PlaybackEvent stopped = PlaybackEvent::of(PlaybackEvent::What::Stopped);
            stopped.style = _stop_style_enum();
            // Set before Stop and cleared right after it returns, so that an exception from Stop
            // is told as StopFailed, while one from the hook call that follows is told as Failed.
            stopping = stopped.style;
            stopped.before = Clock::now();
            // request_stop may have stopped this player already from its own thread, in which case
            // the hook is told of both calls.
            player->Stop(stopped.style);
            stopped.after = Clock::now();
            stopping.reset();
            _tell(stopped);
            outcome = { true, QStringLiteral("Stopped."), std::nullopt };
        } else {
            // The device has played its passes and stopped on its own: there is nothing to stop.
            log(plain_report(QStringLiteral("[Play] %1 ended after %2 passes.").arg(name).arg(*_settings.repeats)));
            outcome = { true, QStringLiteral("Ended."), std::nullopt };
        }
    } catch (const std::exception& e) {
        outcome.message = device_error_text(e);
        outcome.failure = failure_of(e);
    } catch (...) {
        outcome.message = QStringLiteral("Unknown error during playback.");
        outcome.failure = unknown_failure();
        outcome.failure->words = outcome.message;
    }
    // Both handlers leave their failure in outcome, so the hook is told once, here. The graceful
    // style is only a filler when no Stop was under way.
    if (outcome.failure) {
        PlaybackEvent failed
            = PlaybackEvent::of(stopping ? PlaybackEvent::What::StopFailed : PlaybackEvent::What::Failed);
        failed.style = stopping.value_or(Feld::StopStyle::GRACEFULLY);
        failed.failure = outcome.failure;
        _tell(failed);
    }
    // Also called when making the player failed, so a false may arrive without a true before it.
    playing_state(false);
    {
        // A later request_stop now finds no player and only sets the flag. One that has already
        // copied the pointer keeps the player alive until its Stop returns.
        std::lock_guard lock(_player_lock);
        _player.reset();
    }
    _tell(PlaybackEvent::of(PlaybackEvent::What::Ended));
    return outcome;
}

void ImagePlayback::request_stop(const LogLine& log)
{
    // Set before the player is looked up: if none is published yet, run still sees the request
    // when it reaches its loop.
    _stop_requested.store(true);
    std::shared_ptr<Feld::ImagePlayer> player;
    {
        // Only the pointer is copied under the lock. Stop runs outside it, so a slow device call
        // doesn't hold up run when it publishes or releases the player.
        std::lock_guard lock(_player_lock);
        player = _player;
    }
    if (player)
        stop_player(*player, _stop_style_enum(), log, _hook);
}

void ImagePlayback::set_stop_style(const QString& style)
{
    // The style is read when a stop is carried out, so a change made during playback applies to
    // the next stop.
    std::lock_guard lock(_style_lock);
    _stop_style = style;
}

ImagePlayback::MadePlayer ImagePlayback::_make_player(const LogLine& log, ClockChoice& clock)
{
    const Feld::ImageTrigger trigger = trigger_for(_settings.trigger_mode);
    Feld::ImagePlayerConfiguration cfg;
    // A count selects PROGRAM and is stored in n_rpts; without one the image repeats until it is
    // stopped.
    cfg.rpts = _settings.repeats ? Feld::ImageRepeats::PROGRAM : Feld::ImageRepeats::FOREVER;
    if (_settings.repeats)
        cfg.n_rpts = *_settings.repeats;

    clock = choose_clock(
        _settings.clock_source, _settings.user_clock_khz, _settings.ext_divide,
        [this] { return double(_img_obj.ClockRate()); }, [this] { return _img_obj.ExtClockDivide(); });
    if (clock.fallback)
        log(plain_report(QStringLiteral("[Cfg] Image ClockRate not set; using 100.0 kHz fallback.")));

    const std::shared_ptr<Feld::FeldSystem>& system = require_device(_feld);
    // The constructor's last argument decides the meaning: an integer divider for an external
    // clock, a rate in kHz for an internal one. The point clock set in cfg below comes from the
    // same choice, so the two agree.
    auto player = clock.point_clock == Feld::PointClock::EXTERNAL
        ? std::make_shared<Feld::ImagePlayer>(system, _entry, clock.ext_divide)
        : std::make_shared<Feld::ImagePlayer>(system, _entry, Feld::kHz(clock.internal_khz));
    cfg.set_int_ext(clock.point_clock);
    cfg.set_trig(trigger);
    // Configured before it is handed back, so run can call Play straight away.
    player->Config(cfg);
    return { std::move(player), clock.description, trigger };
}

Feld::StopStyle ImagePlayback::_stop_style_enum() const
{
    std::lock_guard lock(_style_lock);
    return stop_style_for(_stop_style);
}

QString ImagePlayback::_stop_style_text() const
{
    std::lock_guard lock(_style_lock);
    return _stop_style;
}

std::optional<double> pass_seconds(const ClockChoice& clock, Feld::ImageTrigger trigger, std::size_t points)
{
    // Only an internal clock with a continuous trigger gives a time known in advance. The negated
    // comparison also turns away a NaN rate, and zero points would give a pass of no length.
    if (clock.point_clock != Feld::PointClock::INTERNAL || trigger != Feld::ImageTrigger::CONTINUOUS
        || !(clock.internal_khz > 0) || points == 0)
        return std::nullopt;
    // 100000 points at 100 kHz take 100000 / (100 * 1000) = 1 second.
    return double(points) / (clock.internal_khz * 1000.0);
}

std::chrono::steady_clock::time_point end_after_passes(const PlaybackEvent& played, double pass_s, double passes)
{
    // Four passes of 0.5 s end 2 s after Play returned, plus the 50 ms margin.
    return played.after
        + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(passes * pass_s))
        + kPassEndMargin;
}

void stop_player(Feld::ImagePlayer& player, Feld::StopStyle style, const ImagePlayback::LogLine& log,
    const ImagePlayback::Hook& hook)
{
    // One event serves both results: it starts as Stopped and is turned into StopFailed by a
    // handler. After a failure its later clock reading is not filled in.
    PlaybackEvent event = PlaybackEvent::of(PlaybackEvent::What::Stopped);
    event.style = style;
    event.before = std::chrono::steady_clock::now();
    try {
        player.Stop(style);
        event.after = std::chrono::steady_clock::now();
    } catch (const std::exception& e) {
        event.what = PlaybackEvent::What::StopFailed;
        event.failure = failure_of(e);
        // The phase is added here because failure_of sees only the exception, not the call that
        // raised it.
        event.failure->phase = QStringLiteral("stop");
        log(failure_report(QStringLiteral("[Stop] Stop request failed: %1").arg(device_error_text(e)), *event.failure));
    } catch (...) {
        event.what = PlaybackEvent::What::StopFailed;
        event.failure = unknown_failure();
        event.failure->phase = QStringLiteral("stop");
        log(failure_report(QStringLiteral("[Stop] Stop request failed: unknown error"), *event.failure));
    }
    // Told after success and failure alike, on the thread that asked for the stop.
    if (hook)
        hook(event);
}

bool needs_external_reset(bool last_was_external, const PlaybackSettings& next)
{
    // True only on the change from external to fully internal use; an external clock or an
    // external gate in the next settings makes the reset needless.
    return last_was_external && !next.uses_external();
}

void force_reset_from_external(const std::shared_ptr<Feld::FeldSystem>& feld, const ImageTableMap& table,
    const ImagePlayback::LogLine& log, const std::function<void()>& after_log)
{
    // The log line and after_log come before the first sleep, so the caller can act on the message
    // before this thread blocks for at least 350 ms in a full reset (150 + 50 + 150).
    log(plain_report(QStringLiteral("[Cfg] Forcing reset from EXTERNAL mode...")));
    if (after_log)
        after_log();
    std::this_thread::sleep_for(kResetSettle);
    reset_from_external(feld, table, log);
    std::this_thread::sleep_for(kResetSettle);
}

void reset_from_external(
    const std::shared_ptr<Feld::FeldSystem>& feld, const ImageTableMap& table, const ImagePlayback::LogLine& log)
{
    // Kept to the end: the reset ends with the player released.
    std::unique_ptr<Feld::ImagePlayer> player;
    try {
        // Raised inside the try block, so an empty table ends as a logged failure like a device
        // error and never reaches the caller.
        if (table.empty())
            throw std::runtime_error("The device image table is empty.");
        const Feld::ImageTableEntry& first = table.begin()->second;
        Feld::ImagePlayerConfiguration cfg;
        cfg.set_int_ext(Feld::PointClock::INTERNAL);
        cfg.set_trig(Feld::ImageTrigger::CONTINUOUS);
        cfg.rpts = Feld::ImageRepeats::NONE;
        // The table entry only gives the player something to play: the short run on the internal
        // clock is what takes the device out of external mode.
        player = std::make_unique<Feld::ImagePlayer>(require_device(feld), first, Feld::kHz(kResetClockKhz));
        player->Config(cfg);
        player->Play(Feld::ImageTrigger::CONTINUOUS);
        std::this_thread::sleep_for(kResetPlay);
        player->Stop(Feld::StopStyle::IMMEDIATELY);
    } catch (const std::exception& e) {
        // Failures are logged and not passed on, so force_reset_from_external still makes its
        // second pause and playback can go ahead.
        log(failure_report(
            QStringLiteral("[Cfg] Reset nudge failed (non-fatal): %1").arg(device_error_text(e)), failure_of(e)));
    } catch (...) {
        log(failure_report(QStringLiteral("[Cfg] Reset nudge failed (non-fatal): %1").arg(unknown_device_error_text()),
            unknown_failure()));
    }
}
