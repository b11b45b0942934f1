// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/KeptHandlers.h"

#include "device/DeviceLog.h"

#include <feld/Events.h>

#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace {

struct Kept {
    std::mutex lock;
    std::vector<std::shared_ptr<Feld::IEventHandler>> handlers;
};

Kept& kept()
{
    // Never destroyed: static destructors run at exit, while the library's threads may still call
    // a kept handler.
    static Kept* const instance = new Kept;
    return *instance;
}

} // namespace

void KeptHandlers::keep(std::shared_ptr<Feld::IEventHandler> handler) noexcept
{
    std::size_t total = 0;
    try {
        Kept& store = kept();
        std::lock_guard guard(store.lock);
        store.handlers.push_back(std::move(handler));
        total = store.handlers.size();
    } catch (...) {
        // Out of memory even for one pointer. Freeing a handler the library may still call could
        // corrupt memory silently; ending the program cannot.
        std::abort();
    }
    try {
        qCWarning(lcDevice).nospace() << "An event handler could not be unsubscribed; it is kept until the program "
                                         "ends ("
                                      << total << " kept).";
    } catch (...) {
        // The handler is kept; only the line is lost.
    }
}

std::size_t KeptHandlers::count()
{
    Kept& store = kept();
    std::lock_guard guard(store.lock);
    return store.handlers.size();
}
