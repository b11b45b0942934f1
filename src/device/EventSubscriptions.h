// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace Feld {
class CompensationTableDownload;
class IEventHandler;
class ImageDownload;
}

/// How to subscribe a handler to one operation object's events by code, and how to unsubscribe it.
struct EventSource {
    std::function<void(int code, Feld::IEventHandler* handler)> subscribe;
    std::function<void(int code, Feld::IEventHandler* handler)> unsubscribe;
};

/// The event source of `download`, which must outlive every use of it.
EventSource event_source(Feld::ImageDownload& download);
EventSource event_source(Feld::CompensationTableDownload& download);

/// A handler subscribed to an operation object for each of a list of codes, for as long as this
/// object lives.
///
/// The constructor subscribes the codes in order. The destructor unsubscribes every code, in the
/// same order, however the user's work ended; a failed unsubscription is passed over and the next
/// code is unsubscribed all the same. When a subscription raises, the constructor unsubscribes
/// every code in the same way and raises the error. A handler of which any unsubscription failed
/// may still be called by the library, so it is handed to KeptHandlers rather than released.
///
/// The operation object must outlive this object. Thread: the one that owns the operation.
class EventSubscriptions {
public:
    EventSubscriptions(EventSource source, std::vector<int> codes, std::shared_ptr<Feld::IEventHandler> handler);
    ~EventSubscriptions();
    EventSubscriptions(const EventSubscriptions&) = delete;
    EventSubscriptions& operator=(const EventSubscriptions&) = delete;

private:
    void _unsubscribe_all() noexcept;

    const EventSource _source;
    const std::vector<int> _codes;
    std::shared_ptr<Feld::IEventHandler> _handler;
};
