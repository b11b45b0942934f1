#pragma once

#include <feld/Image.h>
#include <feld/ImageTable.h>
#include <feld/Types.h>

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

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
/// "External" takes `ext_divide`, "User defined" takes `user_clock_khz`; any other text means the
/// image file's clock: `read_rate` (hertz) and then `read_divide` are called, each once and in that
/// order, and a read that raises counts as 0. A rate above 0 gives the internal clock at rate / 1000
/// kHz; otherwise a divide above 0 gives the external clock with that divide; otherwise the internal
/// clock at the 100 kHz fallback. The reads are not called for "External" and "User defined".
/// No bounds are checked here; the library refuses a clock it cannot use.
ClockChoice choose_clock(const QString& clock_source, double user_clock_khz, int ext_divide,
    const std::function<double()>& read_rate, const std::function<int()>& read_divide);

/// "External gate" is the EXTERNAL trigger; every other text CONTINUOUS.
Feld::ImageTrigger trigger_for(const QString& trigger_mode);
/// "Immediate" is IMMEDIATELY; every other text GRACEFULLY.
Feld::StopStyle stop_style_for(const QString& stop_style);

/// Plays one entry of the device's image table, repeating for ever, until asked to stop.
///
/// One worker serves one playback: move it to a new QThread, connect the thread's `started` to
/// run(), and drop both after `finished`. It reports only through its signals, which carry plain
/// values. request_stop() and set_stop_style() may be called directly from any thread (the GUI
/// thread does so) while run() is under way.
class PlayWorker : public QObject {
    Q_OBJECT

public:
    /// Stores the arguments; makes no device call. `img_obj` is read only for its clock data.
    PlayWorker(std::shared_ptr<Feld::FeldSystem> feld, Feld::ImageTableEntry entry, Feld::Image img_obj,
        QString clock_source, double user_clock_khz, int ext_divide, QString trigger_mode, QString stop_style,
        QObject* parent = nullptr);
    ~PlayWorker() override;

    /// The whole playback: builds and configures the player, plays, waits for a stop request
    /// (testing every 0.05 s), stops the player and emits `finished`. Worker thread only; run once.
    /// Never raises: every failure ends in `finished(false, text)`.
    void run();

    /// Sets the stop flag and, while the worker holds its player, calls its Stop at once with the
    /// current stop style; a failure of that Stop is only logged. Any thread.
    void request_stop();

public Q_SLOTS:
    /// Replaces the stop style used by every later Stop. Any thread.
    void set_stop_style(const QString& style);

Q_SIGNALS:
    /// One activity-log line.
    void log(const QString& line);
    /// True once the player is built; false when the playback has ended or failed.
    void playing_state(bool playing);
    /// Once, last: true with "Stopped.", or false with the failure's text.
    void finished(bool ok, const QString& message);

private:
    struct MadePlayer {
        std::shared_ptr<Feld::ImagePlayer> player;
        QString description;
        Feld::ImageTrigger trigger;
    };

    MadePlayer _make_player();
    Feld::StopStyle _stop_style_enum() const;
    QString _stop_style_text() const;

    // Set by the constructor; read on the worker thread only.
    const std::shared_ptr<Feld::FeldSystem> feld;
    const Feld::ImageTableEntry entry;
    const Feld::Image img_obj;
    const QString clock_source;
    const double user_clock_khz;
    const int ext_divide;
    const QString trigger_mode;

    mutable std::mutex _style_lock;
    QString stop_style; // guarded by _style_lock

    std::atomic<bool> _stop_requested { false }; // never cleared

    // Stored and emptied by the worker thread, read by requesting threads, which copy the pointer
    // so that the worker emptying it never releases a player whose Stop is still running.
    std::mutex _player_lock;
    std::shared_ptr<Feld::ImagePlayer> _player; // guarded by _player_lock
};
