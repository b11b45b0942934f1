// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "feld/System.h"
#include "feld/sim/Simulator.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Feld::detail {

/// The simulated systems attached to this host, and the library quirks in force. The systems
/// live for the whole process, as hardware outlives a program run, until the control interface
/// replaces them.
class World {
public:
    static World& Instance();

    /// The systems: on first use, those of the configuration file that FELDLIB_SIM names, or the
    /// default world. Raises Feld::Error with the configuration's fault when that file is bad.
    std::vector<std::shared_ptr<FeldSystem>> Systems();
    /// Replaces the systems, retiring the old ones, and turns the library quirks off.
    void Reset(const std::vector<Sim::SystemSpec>& specs);
    /// The device of the current world on `port`, or null.
    std::shared_ptr<SimulatedDevice> Find(const std::string& port);
    Sim::LibraryQuirks Quirks() const;
    void SetQuirks(const Sim::LibraryQuirks& quirks);

private:
    World() = default;
    void _ensure_locked();
    void _load_environment();

    std::once_flag _env_once;
    mutable std::mutex _m;
    std::optional<std::string> _config_error;
    bool _made = false;
    std::vector<std::shared_ptr<FeldSystem>> _systems;
    Sim::LibraryQuirks _quirks;
};

} // namespace Feld::detail
