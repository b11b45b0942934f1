// SPDX-License-Identifier: GPL-3.0-or-later
#include "SubscriptionHub.h"

#include <algorithm>
#include <array>

namespace Feld::detail {

namespace {
    /// Calls the EventAction form that matches the event's.
    void invoke(IEventHandler* h, void* sender, const Sim::EventSpec& e)
    {
        const int message = e.code;
        switch (e.form) {
        case Sim::EventSpec::Form::NONE:
            h->EventAction(sender, message);
            break;
        case Sim::EventSpec::Form::INT:
            h->EventAction(sender, message, e.i1);
            break;
        case Sim::EventSpec::Form::INT_INT:
            h->EventAction(sender, message, e.i1, e.i2);
            break;
        case Sim::EventSpec::Form::DOUBLE:
            h->EventAction(sender, message, e.d);
            break;
        case Sim::EventSpec::Form::INT_BYTES:
            h->EventAction(sender, message, e.i1, e.bytes);
            break;
        }
    }
} // namespace

void SubscriptionHub::Subscribe(int message, IEventHandler* handler)
{
    if (!handler)
        return;
    std::lock_guard lock(_m);
    // A closed hub takes no new handlers, and a repeated pair is dropped so that one event calls
    // the handler once.
    if (_closed || _subscribed(message, handler))
        return;
    _subs.push_back({ message, handler });
}

bool SubscriptionHub::_subscribed(int message, IEventHandler* h) const
{
    return std::find(_subs.begin(), _subs.end(), Sub { message, h }) != _subs.end();
}

bool SubscriptionHub::_busy_with(IEventHandler* h, int message) const
{
    const auto me = std::this_thread::get_id();
    return std::any_of(_in_flight.begin(), _in_flight.end(),
        [&](const InFlight& f) { return f.handler == h && f.message == message && f.thread != me; });
}

bool SubscriptionHub::_busy_any_unkept() const
{
    const auto me = std::this_thread::get_id();
    return std::any_of(_in_flight.begin(), _in_flight.end(), [&](const InFlight& f) {
        return f.thread != me && !_kept.count({ f.message, f.handler });
    });
}

void SubscriptionHub::Unsubscribe(int message, IEventHandler* handler)
{
    // Removal comes before the wait: a delivery under way checks the list again before each call,
    // so no new call can start while this one waits for the running ones.
    std::unique_lock lock(_m);
    std::erase(_subs, Sub { message, handler });
    // Otherwise a later Close() would take the hub as still having a kept subscription.
    _kept.erase({ message, handler });
    // The wait releases _m, which Deliver() needs to remove its in-flight record.
    _cv.wait(lock, [&] { return !_busy_with(handler, message); });
}

void SubscriptionHub::Keep(int message, IEventHandler* handler)
{
    std::lock_guard lock(_m);
    if (_subscribed(message, handler))
        _kept.insert({ message, handler });
}

bool SubscriptionHub::KeepsAny() const
{
    std::lock_guard lock(_m);
    return !_kept.empty();
}

void SubscriptionHub::Close()
{
    std::unique_lock lock(_m);
    // With a kept subscription the hub stays open, since Deliver() returns at once on a closed
    // one.
    if (_kept.empty()) {
        _closed = true;
        _subs.clear();
    } else {
        std::erase_if(_subs, [&](const Sub& s) { return !_kept.count({ s.message, s.handler }); });
    }
    // Calls to kept handlers are not waited for; they may go on after Close() returns.
    _cv.wait(lock, [&] { return !_busy_any_unkept(); });
}

void SubscriptionHub::Deliver(void* sender, const Sim::EventSpec& event)
{
    const int message = event.code;
    std::unique_lock lock(_m);
    if (_closed)
        return;
    // The handlers subscribed now; without an allocation for the few an object has.
    constexpr std::size_t kInline = 8;
    // A copy is needed because handlers run unlocked and may change _subs. One subscribed during
    // this delivery first hears the next event.
    std::array<IEventHandler*, kInline> inline_snapshot;
    std::vector<IEventHandler*> more;
    std::size_t count = 0;
    for (const Sub& s : _subs) {
        if (s.message != message)
            continue;
        if (count < kInline)
            inline_snapshot[count] = s.handler;
        else
            more.push_back(s.handler);
        ++count;
    }
    const auto me = std::this_thread::get_id();
    for (std::size_t i = 0; i < count; ++i) {
        // The tenth handler, i = 9, is more[1].
        IEventHandler* const h = i < kInline ? inline_snapshot[i] : more[i - kInline];
        // it may have been unsubscribed while an earlier handler ran
        if (_closed || !_subscribed(message, h))
            continue;
        // Recorded before the lock is released, so Unsubscribe() and Close() cannot miss a call
        // about to start.
        _in_flight.push_back({ h, message, me });
        lock.unlock();
        try {
            invoke(h, sender, event);
        } catch (...) {
            // a handler's exception must not end the device's thread
        }
        lock.lock();
        // Searched for again, because other deliveries may have moved the records while the lock
        // was released. If this thread has nested deliveries of the same pair, their records are
        // equal and removing either will do.
        auto f = std::find_if(_in_flight.begin(), _in_flight.end(),
            [&](const InFlight& x) { return x.handler == h && x.message == message && x.thread == me; });
        if (f != _in_flight.end())
            _in_flight.erase(f);
        // Wakes all waiters, as each waits for its own condition and a single wake-up could reach
        // the wrong one.
        _cv.notify_all();
    }
}

} // namespace Feld::detail
