// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <feld/Events.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <stdexcept>
#include <variant>
#include <vector>

/// One extra value of an event: an `int`, a `double` or the event's byte block (held as a copy).
using EventArg = std::variant<int, double, Feld::ByteVector>;

/// One event taken in by an EventWaiter.
///
/// `args` holds the extra values in the order of the EventAction form that delivered them:
/// {} for the bare form, {int}, {int, int}, {double}, or {int, ByteVector}. The sender is not kept.
struct QueuedEvent {
    int message = 0;
    std::vector<EventArg> args;

    bool operator==(const QueuedEvent&) const = default;
};

/// Raised by EventWaiter::wait when nothing arrived in time. Callers catch it apart from
/// other failures: it means "nothing yet", and the waiter stays usable.
class EventWaitTimeout : public std::runtime_error {
public:
    /// The text lists `watched` in decimal, in the given order: "Timeout waiting for any of [1, 7]".
    explicit EventWaitTimeout(const std::vector<int>& watched);
};

/// Turns the library's event callbacks into a blocking wait with a time-out.
///
/// The waiter keeps, first in first out, every event whose code it was told to watch and
/// drops all others. It does not subscribe itself: the user calls listen_for with the codes,
/// subscribes the waiter to the operation object for each of them, starts the operation, then
/// calls wait as often as needed. The waiter must outlive every subscription; events still
/// queued when it is destroyed are dropped with it.
///
/// Threads: EventAction may run on any number of library threads at once, also while wait
/// blocks. listen_for and wait belong to the one thread that awaits the operation.
class EventWaiter final : public Feld::IEventHandler {
public:
    EventWaiter() = default;
    EventWaiter(const EventWaiter&) = delete;
    EventWaiter& operator=(const EventWaiter&) = delete;

    /// Adds the codes to the watched set; a code watched already stays once, none is ever
    /// removed. An event of one of these codes delivered after this returns is kept.
    void listen_for(const std::vector<int>& messages);

    /// Records the event when its code is watched, otherwise does nothing. Never raises; blocks
    /// only to take the waiter's lock.
    void EventAction(void* sender, const int message) noexcept override;
    void EventAction(void* sender, const int message, const int param) noexcept override;
    void EventAction(void* sender, const int message, const int param, const int param2) noexcept override;
    void EventAction(void* sender, const int message, const double param) noexcept override;
    void EventAction(void* sender, const int message, const int param, const Feld::ByteVector& data) noexcept override;

    /// Removes and returns the oldest event, blocking for up to `timeout_seconds` while none is
    /// queued. Raises EventWaitTimeout, listing the watched codes in ascending order, when the
    /// time passes with the queue still empty. A time-out of zero, a negative one or NaN only
    /// takes what is queued already; one too long for the clock waits without a limit.
    QueuedEvent wait(double timeout_seconds);
    /// Removes and returns the oldest event, blocking for as long as none is queued.
    QueuedEvent wait();

private:
    template <class... Values> void _append(int message, const Values&... values) noexcept;
    QueuedEvent _take_front();

    std::mutex _lock; // guards _watched and _queue
    std::condition_variable _arrived; // notified, under _lock, after every append
    std::set<int> _watched;
    std::deque<QueuedEvent> _queue;
};
