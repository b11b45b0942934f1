// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Device sessions on the simulator's systems, made the way the program makes them.

#include "device/DeviceSession.h"

#include <feld/System.h>

#include <cstddef>
#include <memory>

/// A session on the scan's `index`-th system, connected and with its controls made.
inline std::shared_ptr<DeviceSession> connected_session(std::size_t index = 0)
{
    auto system = Feld::ConnectionList().Scan().at(index);
    system->Connect();
    auto session = std::make_shared<DeviceSession>(system);
    session->make_controls();
    return session;
}

/// A session in trial mode.
inline std::shared_ptr<DeviceSession> trial_session() { return std::make_shared<DeviceSession>(); }
