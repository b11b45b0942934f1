// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/EventWaiter.h"

#include <chrono>
#include <string>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

std::string timeout_text(const std::vector<int>& watched)
{
    std::string codes;
    for (const int code : watched) {
        if (!codes.empty())
            codes += ", ";
        codes += std::to_string(code);
    }
    return "Timeout waiting for any of [" + codes + "]";
}

// Ten years: beyond any operation, and far from where steady_clock's nanosecond count overflows.
constexpr double kLongestTimedWaitSeconds = 10.0 * 365 * 24 * 3600;

} // namespace

EventWaitTimeout::EventWaitTimeout(const std::vector<int>& watched)
    : std::runtime_error(timeout_text(watched))
{
}

void EventWaiter::listen_for(const std::vector<int>& messages)
{
    std::lock_guard guard(_lock);
    _watched.insert(messages.begin(), messages.end());
}

template <class... Values> void EventWaiter::_append(const int message, const Values&... values) noexcept
{
    try {
        // Built before the lock is taken, so that copying a byte block (the library's buffer
        // lives only during the call) never holds up the waiting thread or another callback.
        QueuedEvent event { message, { EventArg(values)... } };
        std::lock_guard guard(_lock);
        if (!_watched.contains(message))
            return;
        _queue.push_back(std::move(event));
        // Notified under the lock: the waiting thread can take the event only once the lock is
        // released, the last thing this call does to the waiter, so the waiter may be destroyed as
        // soon as it is woken, whatever the library promises about callbacks still running.
        _arrived.notify_one();
    } catch (...) {
        // Only an allocation can fail here. The event is lost and the user's wait ends in its
        // time-out, which beats ending the program from a library thread.
    }
}

void EventWaiter::EventAction(void* /*sender*/, const int message) noexcept { _append(message); }

void EventWaiter::EventAction(void* /*sender*/, const int message, const int param) noexcept
{
    _append(message, param);
}

void EventWaiter::EventAction(void* /*sender*/, const int message, const int param, const int param2) noexcept
{
    _append(message, param, param2);
}

void EventWaiter::EventAction(void* /*sender*/, const int message, const double param) noexcept
{
    _append(message, param);
}

void EventWaiter::EventAction(
    void* /*sender*/, const int message, const int param, const Feld::ByteVector& data) noexcept
{
    _append(message, param, data);
}

QueuedEvent EventWaiter::wait(double timeout_seconds)
{
    if (!(timeout_seconds <= kLongestTimedWaitSeconds))
        return timeout_seconds > 0 ? wait() : wait(0.0); // too long for the clock, or NaN
    const auto timeout = timeout_seconds > 0
        ? std::chrono::ceil<Clock::duration>(std::chrono::duration<double>(timeout_seconds))
        : Clock::duration::zero();
    const auto deadline = Clock::now() + timeout;

    std::unique_lock guard(_lock);
    if (!_arrived.wait_until(guard, deadline, [this] { return !_queue.empty(); })) {
        const std::vector<int> watched(_watched.begin(), _watched.end());
        guard.unlock();
        throw EventWaitTimeout(watched);
    }
    return _take_front();
}

QueuedEvent EventWaiter::wait()
{
    std::unique_lock guard(_lock);
    _arrived.wait(guard, [this] { return !_queue.empty(); });
    return _take_front();
}

QueuedEvent EventWaiter::_take_front()
{
    QueuedEvent event = std::move(_queue.front());
    _queue.pop_front();
    return event;
}
