// SPDX-License-Identifier: GPL-3.0-or-later
#include "SubscriptionHub.h"

#include <algorithm>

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
    if (_closed)
        return;
    auto& v = _subs[message];
    if (std::find(v.begin(), v.end(), handler) == v.end())
        v.push_back(handler);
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
    std::unique_lock lock(_m);
    auto it = _subs.find(message);
    if (it != _subs.end())
        std::erase(it->second, handler);
    _kept.erase({ message, handler });
    _cv.wait(lock, [&] { return !_busy_with(handler, message); });
}

void SubscriptionHub::Keep(int message, IEventHandler* handler)
{
    std::lock_guard lock(_m);
    auto it = _subs.find(message);
    if (it != _subs.end() && std::find(it->second.begin(), it->second.end(), handler) != it->second.end())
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
    if (_kept.empty()) {
        _closed = true;
        _subs.clear();
    } else {
        for (auto& [message, handlers] : _subs)
            std::erase_if(handlers, [&, m = message](IEventHandler* h) { return !_kept.count({ m, h }); });
    }
    _cv.wait(lock, [&] { return !_busy_any_unkept(); });
}

void SubscriptionHub::Deliver(void* sender, const Sim::EventSpec& event)
{
    const int message = event.code;
    std::unique_lock lock(_m);
    if (_closed)
        return;
    auto it = _subs.find(message);
    if (it == _subs.end())
        return;
    const std::vector<IEventHandler*> snapshot = it->second;
    const auto me = std::this_thread::get_id();
    for (IEventHandler* h : snapshot) {
        // it may have been unsubscribed while an earlier handler ran
        const auto& now = _subs[message];
        if (_closed || std::find(now.begin(), now.end(), h) == now.end())
            continue;
        _in_flight.push_back({ h, message, me });
        lock.unlock();
        try {
            invoke(h, sender, event);
        } catch (...) {
            // a handler's exception must not end the device's thread
        }
        lock.lock();
        auto f = std::find_if(_in_flight.begin(), _in_flight.end(),
            [&](const InFlight& x) { return x.handler == h && x.message == message && x.thread == me; });
        if (f != _in_flight.end())
            _in_flight.erase(f);
        _cv.notify_all();
    }
}

} // namespace Feld::detail
