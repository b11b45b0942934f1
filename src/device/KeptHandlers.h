// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <memory>

namespace Feld {
class IEventHandler;
}

/// Event handlers that the device library may still call, because unsubscribing them failed.
///
/// Such a handler must never be freed, so it is kept here until the process ends: a deliberate
/// leak, bounded by the number of failed unsubscriptions, and reachable from a static so that leak
/// checkers do not count it. Thread-safe.
class KeptHandlers {
public:
    KeptHandlers() = delete;

    /// Keeps `handler` for the rest of the process and says so in the ardley.device category.
    static void keep(std::shared_ptr<Feld::IEventHandler> handler) noexcept;
    /// The handlers kept so far.
    static std::size_t count();
};
