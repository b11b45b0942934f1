// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The machine's yardstick for waking a thread: a worker pushes under a mutex and notifies a thread
// blocked on a std::condition_variable; one hand-off is the time from the push until that thread
// runs again. Goals about thread hand-offs are stated in these, measured in the same run, so that
// they hold on a machine that wakes threads slowly as on one that wakes them fast.
//
// A pause before the push as long as a simulated link step gives the same hand-off to a thread
// that has slept that long, whose core has gone idle meanwhile: what each step's end costs the
// download on a machine that is slow to wake an idle core (a virtual one, say). Only for
// information beside the goals, which stay in hand-offs of the short pause.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace bench {

class HandOffProbe {
public:
    using Clock = std::chrono::steady_clock;
    // Gives the waiter time to block, so that the push has a sleeping thread to wake.
    static constexpr std::chrono::microseconds kShortPause { 20 };

    explicit HandOffProbe(std::chrono::microseconds pause = kShortPause)
        : _pause(pause)
        , _worker([this] { _run(); })
    {
    }

    ~HandOffProbe()
    {
        {
            std::lock_guard lock(_mutex);
            _quit = true;
        }
        _to_worker.notify_one();
        _worker.join();
    }

    HandOffProbe(const HandOffProbe&) = delete;
    HandOffProbe& operator=(const HandOffProbe&) = delete;

    /// One hand-off in microseconds; nothing when the worker did not push within 5 s.
    std::optional<double> once_us()
    {
        std::unique_lock lock(_mutex);
        _pushed = false;
        _armed = true;
        _to_worker.notify_one();
        if (!_to_waiter.wait_until(lock, Clock::now() + std::chrono::seconds(5), [this] { return _pushed; }))
            return std::nullopt;
        return std::chrono::duration<double, std::micro>(Clock::now() - _pushed_at).count();
    }

private:
    void _run()
    {
        std::unique_lock lock(_mutex);
        for (;;) {
            _to_worker.wait(lock, [this] { return _armed || _quit; });
            if (_quit)
                return;
            _armed = false;
            lock.unlock();
            std::this_thread::sleep_for(_pause);
            lock.lock();
            _pushed = true;
            _pushed_at = Clock::now();
            lock.unlock();
            _to_waiter.notify_one();
            lock.lock();
        }
    }

    std::mutex _mutex;
    std::condition_variable _to_worker;
    std::condition_variable _to_waiter;
    bool _armed = false;
    bool _pushed = false;
    bool _quit = false;
    Clock::time_point _pushed_at;
    const std::chrono::microseconds _pause;
    std::thread _worker; // last: starts once the rest is built
};

inline constexpr int kHandOffSamples = 10000;

/// The median of `samples` hand-offs in microseconds, each pushed `pause` after the waiter began
/// to wait, or a negative value when one did not come.
inline double hand_off_median_us(
    int samples = kHandOffSamples, std::chrono::microseconds pause = HandOffProbe::kShortPause)
{
    HandOffProbe probe(pause);
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(samples));
    for (int i = 0; i < samples; ++i) {
        const std::optional<double> once = probe.once_us();
        if (!once)
            return -1.0;
        us.push_back(*once);
    }
    std::nth_element(us.begin(), us.begin() + samples / 2, us.end());
    return us[static_cast<std::size_t>(samples / 2)];
}

} // namespace bench
