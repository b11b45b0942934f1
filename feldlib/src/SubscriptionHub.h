#pragma once

#include "feld/Events.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace Feld::detail {

/// One event with its extra values, in one of the five EventAction forms.
struct EventArgs {
    enum class Form { NONE, INT, INT_INT, DOUBLE, INT_BYTES };
    Form form = Form::NONE;
    int i1 = 0;
    int i2 = 0;
    double d = 0.0;
    ByteVector bytes;

    static EventArgs None() { return {}; }
    static EventArgs Int(int a) { return { Form::INT, a, 0, 0.0, {} }; }
    static EventArgs IntInt(int a, int b) { return { Form::INT_INT, a, b, 0.0, {} }; }
    static EventArgs Double(double v) { return { Form::DOUBLE, 0, 0, v, {} }; }
    static EventArgs IntBytes(int a, ByteVector b) { return { Form::INT_BYTES, a, 0, 0.0, std::move(b) }; }

    /// Calls the EventAction form that matches.
    void Invoke(IEventHandler* h, void* sender, int message) const;
};

/// The handlers subscribed to one operation object, per event code.
///
/// Deliver() runs on a dispatch thread. Unsubscribe() and Close() return only when no
/// EventAction of the removed subscriptions is running (unless called from inside one,
/// which would otherwise wait for itself), so a handler may be destroyed right after.
class SubscriptionHub {
public:
    /// Subscribing the same handler to the same code twice keeps one subscription.
    void Subscribe(int message, IEventHandler* handler);
    void Unsubscribe(int message, IEventHandler* handler);
    /// Removes every subscription; later deliveries do nothing.
    void Close();
    /// Calls every handler subscribed to `message`, one after the other, in subscription order.
    void Deliver(void* sender, int message, const EventArgs& args);

private:
    struct InFlight {
        IEventHandler* handler;
        int message;
        std::thread::id thread;
    };
    bool _busy_with(IEventHandler* h, int message) const;
    bool _busy_any() const;

    mutable std::mutex _m;
    std::condition_variable _cv;
    std::map<int, std::vector<IEventHandler*>> _subs;
    std::vector<InFlight> _in_flight;
    bool _closed = false;
};

} // namespace Feld::detail
