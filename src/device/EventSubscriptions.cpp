// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/EventSubscriptions.h"

#include "device/KeptHandlers.h"

#include <feld/Compensation.h>
#include <feld/ImageDownload.h>

#include <utility>

// Ties an event handler's subscriptions to the lifetime of an object. The event_source() overloads
// hide the differing subscribe calls of the two download classes behind one pair of functions,
// which EventSubscriptions then calls for each code. The pair captures the download by reference,
// so the download must outlive it.
EventSource event_source(Feld::ImageDownload& download)
{
    return {
        [&download](int code, Feld::IEventHandler* handler) { download.ImageDownloadEventSubscribe(code, handler); },
        [&download](int code, Feld::IEventHandler* handler) { download.ImageDownloadEventUnsubscribe(code, handler); },
    };
}

EventSource event_source(Feld::CompensationTableDownload& download)
{
    return {
        [&download](int code, Feld::IEventHandler* handler) {
            download.CompensationTableDownloadEventSubscribe(code, handler);
        },
        [&download](int code, Feld::IEventHandler* handler) {
            download.CompensationTableDownloadEventUnsubscribe(code, handler);
        },
    };
}

EventSubscriptions::EventSubscriptions(
    EventSource source, std::vector<int> codes, std::shared_ptr<Feld::IEventHandler> handler)
    : _source(std::move(source))
    , _codes(std::move(codes))
    , _handler(std::move(handler))
{
    // The destructor does not run for an object whose constructor raises, so the clean-up has to
    // happen here.
    try {
        for (const int code : _codes)
            _source.subscribe(code, _handler.get());
    } catch (...) {
        // Also the codes not yet subscribed: unsubscribing those costs nothing, and the library
        // may have taken the handler for the one that raised.
        _unsubscribe_all();
        throw;
    }
}

EventSubscriptions::~EventSubscriptions() { _unsubscribe_all(); }

void EventSubscriptions::_unsubscribe_all() noexcept
{
    bool all_released = true;
    for (const int code : _codes) {
        try {
            _source.unsubscribe(code, _handler.get());
        } catch (...) {
            all_released = false;
        }
    }
    // One handler serves all codes, so a single failed unsubscription is enough to keep it alive.
    if (!all_released)
        KeptHandlers::keep(std::move(_handler));
}
