// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "feld/Events.h"
#include "feld/sim/Simulator.h"

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace Feld::detail {

/// Events in each of the five EventAction forms, as the hub delivers them.
namespace Event {
    inline Sim::EventSpec Of(int code, Sim::EventSpec::Form form)
    {
        Sim::EventSpec e;
        e.code = code;
        e.form = form;
        return e;
    }
    inline Sim::EventSpec None(int code) { return Of(code, Sim::EventSpec::Form::NONE); }
    inline Sim::EventSpec Int(int code, int a)
    {
        auto e = Of(code, Sim::EventSpec::Form::INT);
        e.i1 = a;
        return e;
    }
    inline Sim::EventSpec IntInt(int code, int a, int b)
    {
        auto e = Of(code, Sim::EventSpec::Form::INT_INT);
        e.i1 = a;
        e.i2 = b;
        return e;
    }
    inline Sim::EventSpec Double(int code, double v)
    {
        auto e = Of(code, Sim::EventSpec::Form::DOUBLE);
        e.d = v;
        return e;
    }
    inline Sim::EventSpec IntBytes(int code, int a, ByteVector b)
    {
        auto e = Of(code, Sim::EventSpec::Form::INT_BYTES);
        e.i1 = a;
        e.bytes = std::move(b);
        return e;
    }
} // namespace Event

/// The handlers subscribed to one operation object, per event code.
///
/// Deliver() runs on the device's thread. Unsubscribe() and Close() return only when no
/// EventAction of the removed subscriptions is running (unless called from inside one,
/// which would otherwise wait for itself), so a handler may be destroyed right after.
class SubscriptionHub {
public:
    /// Subscribing the same handler to the same code twice keeps one subscription.
    void Subscribe(int message, IEventHandler* handler);
    void Unsubscribe(int message, IEventHandler* handler);
    /// A failed unsubscribe left this subscription in place (see Sim::LibraryQuirks): Close()
    /// leaves it too. Does nothing for a handler not subscribed to `message`.
    void Keep(int message, IEventHandler* handler);
    bool KeepsAny() const;
    /// Removes every subscription but the kept ones; later deliveries reach only those (with none
    /// kept, later deliveries do nothing).
    void Close();
    /// Calls every handler subscribed to the event's code, one after the other, in subscription order.
    void Deliver(void* sender, const Sim::EventSpec& event);

private:
    struct InFlight {
        IEventHandler* handler;
        int message;
        std::thread::id thread;
    };
    struct Sub {
        int message;
        IEventHandler* handler;
        bool operator==(const Sub&) const = default;
    };
    bool _subscribed(int message, IEventHandler* h) const;
    bool _busy_with(IEventHandler* h, int message) const;
    /// An EventAction of a subscription that is not kept runs on another thread.
    bool _busy_any_unkept() const;

    mutable std::mutex _m;
    std::condition_variable _cv;
    /// In subscription order: an object has a handful, so one list beats a map of lists.
    std::vector<Sub> _subs;
    std::vector<InFlight> _in_flight;
    std::set<std::pair<int, IEventHandler*>> _kept;
    bool _closed = false;
};

} // namespace Feld::detail
