// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The GUI thread's longest stall, seen as the greatest lateness of a 5 ms timer on it: every
// timeout notes how much later than 5 ms after the previous one it came, so a stall of S ms shows
// as a lateness of up to S ms. stop() counts the time since the last timeout too, so that a stall
// at the very end is not missed.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

namespace bench {

class StallProbe {
public:
    static constexpr int kIntervalMs = 5;

    StallProbe()
    {
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setInterval(kIntervalMs);
        QObject::connect(&_timer, &QTimer::timeout, &_timer, [this] { _note(); });
    }

    /// GUI thread.
    void start()
    {
        _max_late_ns = 0;
        _ticks = 0;
        _clock.start();
        _last_ns = 0;
        _timer.start();
    }

    void stop()
    {
        if (!_timer.isActive())
            return;
        _note();
        --_ticks;
        _timer.stop();
    }

    double max_late_ms() const { return double(_max_late_ns) / 1e6; }
    /// How long the probe ran.
    double span_ms() const { return double(_last_ns) / 1e6; }
    int ticks() const { return _ticks; }

private:
    void _note()
    {
        const qint64 now = _clock.nsecsElapsed();
        _max_late_ns = std::max(_max_late_ns, now - _last_ns - qint64(kIntervalMs) * 1'000'000);
        _last_ns = now;
        ++_ticks;
    }

    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _last_ns = 0;
    qint64 _max_late_ns = 0;
    int _ticks = 0;
};

} // namespace bench
