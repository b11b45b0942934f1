// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/SystemChooser.h"

#include "device/DeviceSession.h"
#include "device/SystemScan.h"

#include <feld/System.h>

#include <algorithm>
#include <optional>
#include <string>

SystemChooser::~SystemChooser() = default;

void SystemChooser::rescan()
{
    _systems.clear();
    _systems = scan_systems();
}

std::shared_ptr<Feld::FeldSystem> SystemChooser::system(std::size_t index) const
{
    return index < _systems.size() ? _systems[index] : nullptr;
}

QString SystemChooser::label(std::size_t index) const
{
    const auto found = system(index);
    return found ? DeviceSession::entry_label(*found) : QString();
}

std::optional<QString> SystemChooser::connect(std::size_t index)
{
    const auto chosen = system(index);
    if (!chosen)
        return QStringLiteral("No such system.");
    try {
        if (std::find(_attempted.begin(), _attempted.end(), chosen) == _attempted.end())
            _attempted.push_back(chosen);
    } catch (...) {
        return QStringLiteral("Out of memory.");
    }
    return DeviceSession::connect_system(*chosen);
}

void SystemChooser::release_attempts(const std::shared_ptr<Feld::FeldSystem>& kept) noexcept
{
    const std::optional<std::string> kept_port = kept ? DeviceSession::port_of(*kept) : std::nullopt;
    for (const auto& attempted : _attempted) {
        if (attempted == kept)
            continue;
        // A port that cannot be read cannot be matched: leaving that link open is the lesser harm
        // when a system is kept, closing it when none is.
        const std::optional<std::string> port = DeviceSession::port_of(*attempted);
        if (kept && (!port || !kept_port || *port == *kept_port))
            continue;
        try {
            attempted->Disconnect();
        } catch (...) {
            // Nothing is left to do for a link that cannot even be closed.
        }
    }
    _attempted.clear();
}
