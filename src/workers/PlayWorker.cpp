#include "workers/PlayWorker.h"

#include "device/DeviceHandles.h"

#include <feld/ImagePlayer.h>
#include <feld/System.h>
#include <feld/Units.h>

#include <QThread>

#include <exception>
#include <utility>

namespace {

const QString kExternalClock = QStringLiteral("External");
const QString kUserClock = QStringLiteral("User defined");
constexpr double kFallbackClockKhz = 100.0;
constexpr unsigned long kStopPollMs = 50;

QString khz_text(double khz) { return QString::number(khz, 'f', 3); }

// An unreadable value counts as 0: the image then simply carries no clock of that kind.
template <class T> T read_or_zero(const std::function<T()>& read)
{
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
    if (clock_source == kExternalClock) {
        choice.point_clock = Feld::PointClock::EXTERNAL;
        choice.ext_divide = ext_divide;
        choice.description = QStringLiteral("ext_div=%1").arg(ext_divide);
        return choice;
    }
    if (clock_source == kUserClock) {
        choice.internal_khz = user_clock_khz;
        choice.description = QStringLiteral("%1 kHz").arg(khz_text(user_clock_khz));
        return choice;
    }

    const double rate_hz = read_or_zero(read_rate);
    const int divide = read_or_zero(read_divide);
    // "> 0" also sends a NaN rate to the branches for an image without a clock rate.
    if (rate_hz > 0) {
        choice.internal_khz = rate_hz / 1000.0;
    } else if (divide > 0) {
        choice.point_clock = Feld::PointClock::EXTERNAL;
        choice.ext_divide = divide;
        choice.description = QStringLiteral("image ext_div=%1").arg(divide);
        return choice;
    } else {
        choice.internal_khz = kFallbackClockKhz;
        choice.fallback = true;
    }
    choice.description = QStringLiteral("image clk=%1 kHz").arg(khz_text(choice.internal_khz));
    return choice;
}

Feld::ImageTrigger trigger_for(const QString& trigger_mode)
{
    return trigger_mode == QLatin1String("External gate") ? Feld::ImageTrigger::EXTERNAL
                                                          : Feld::ImageTrigger::CONTINUOUS;
}

Feld::StopStyle stop_style_for(const QString& stop_style)
{
    return stop_style == QLatin1String("Immediate") ? Feld::StopStyle::IMMEDIATELY : Feld::StopStyle::GRACEFULLY;
}

PlayWorker::PlayWorker(std::shared_ptr<Feld::FeldSystem> feld_, Feld::ImageTableEntry entry_, Feld::Image img_obj_,
    QString clock_source_, double user_clock_khz_, int ext_divide_, QString trigger_mode_, QString stop_style_,
    QObject* parent)
    : QObject(parent)
    , feld(std::move(feld_))
    , entry(std::move(entry_))
    , img_obj(std::move(img_obj_))
    , clock_source(std::move(clock_source_))
    , user_clock_khz(user_clock_khz_)
    , ext_divide(ext_divide_)
    , trigger_mode(std::move(trigger_mode_))
    , stop_style(std::move(stop_style_))
{
}

PlayWorker::~PlayWorker()
{
    // The lock orders this release after the worker thread's last use of the pointer; the thread
    // has ended, but that ordering lives inside Qt, where race checkers cannot see it.
    std::lock_guard lock(_player_lock);
    _player.reset();
}

void PlayWorker::run()
{
    Q_ASSERT(QThread::currentThread() == thread());
    bool ok = false;
    QString message;
    // The local reference keeps the player until run returns, after _player has been emptied.
    std::shared_ptr<Feld::ImagePlayer> player;
    try {
        MadePlayer made = _make_player();
        player = made.player;
        {
            std::lock_guard lock(_player_lock);
            _player = player;
        }
        emit playing_state(true);
        emit log(QStringLiteral("[Play] %1 | clock=%2 (%3) | trigger=%4 | rpts=FOREVER")
                     .arg(QString::fromStdString(entry.Name()), clock_source, made.description, trigger_mode));
        player->Play(made.trigger);

        while (!_stop_requested.load())
            QThread::msleep(kStopPollMs);

        emit log(QStringLiteral("[Stop] Stop requested (%1)...").arg(_stop_style_text()));
        player->Stop(_stop_style_enum());
        ok = true;
        message = QStringLiteral("Stopped.");
    } catch (const std::exception& e) {
        message = QString::fromStdString(e.what());
    } catch (...) {
        message = QStringLiteral("Unknown error during playback.");
    }
    emit playing_state(false);
    emit finished(ok, message);
    std::lock_guard lock(_player_lock);
    _player.reset();
}

void PlayWorker::request_stop()
{
    _stop_requested.store(true);
    std::shared_ptr<Feld::ImagePlayer> player;
    {
        std::lock_guard lock(_player_lock);
        player = _player;
    }
    if (!player)
        return;
    try {
        player->Stop(_stop_style_enum());
    } catch (const std::exception& e) {
        emit log(QStringLiteral("[Stop] Stop request failed: %1").arg(QString::fromStdString(e.what())));
    } catch (...) {
        emit log(QStringLiteral("[Stop] Stop request failed: unknown error"));
    }
}

void PlayWorker::set_stop_style(const QString& style)
{
    std::lock_guard lock(_style_lock);
    stop_style = style;
}

PlayWorker::MadePlayer PlayWorker::_make_player()
{
    const Feld::ImageTrigger trigger = trigger_for(trigger_mode);
    Feld::ImagePlayerConfiguration cfg;
    cfg.rpts = Feld::ImageRepeats::FOREVER;

    const ClockChoice clock = choose_clock(
        clock_source, user_clock_khz, ext_divide, [this] { return double(img_obj.ClockRate()); },
        [this] { return img_obj.ExtClockDivide(); });
    if (clock.fallback)
        emit log(QStringLiteral("[Cfg] Image ClockRate not set; using 100.0 kHz fallback."));

    const std::shared_ptr<Feld::FeldSystem>& system = require_device(feld);
    auto player = clock.point_clock == Feld::PointClock::EXTERNAL
        ? std::make_shared<Feld::ImagePlayer>(system, entry, clock.ext_divide)
        : std::make_shared<Feld::ImagePlayer>(system, entry, Feld::kHz(clock.internal_khz));
    cfg.set_int_ext(clock.point_clock);
    cfg.set_trig(trigger);
    player->Config(cfg);
    return { std::move(player), clock.description, trigger };
}

Feld::StopStyle PlayWorker::_stop_style_enum() const
{
    std::lock_guard lock(_style_lock);
    return stop_style_for(stop_style);
}

QString PlayWorker::_stop_style_text() const
{
    std::lock_guard lock(_style_lock);
    return stop_style;
}
