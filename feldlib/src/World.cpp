// SPDX-License-Identifier: GPL-3.0-or-later
#include "World.h"

#include "SimulatedDevice.h"

#include "feld/Error.h"

#include <cstdlib>

namespace Feld::detail {

// Holds the process-wide set of simulated systems behind one mutex. Systems() and Find() first
// load the configured file, once per process, then take the lock and build the default systems if
// nothing has made any yet. Reset() swaps in a new set.
World& World::Instance()
{
    static World w;
    return w;
}

void World::_ensure_locked()
{
    if (_made)
        return;
    for (auto& setup : Sim::DefaultSystems())
        _systems.push_back(std::make_shared<FeldSystem>(std::make_shared<SimulatedDevice>(std::move(setup))));
    _made = true;
}

void World::_load_environment()
{
    std::call_once(_env_once, [this] {
        const char* path = std::getenv("FELDLIB_SIM");
        if (!path || !*path)
            return;
        try {
            Sim::LoadConfiguration(path);
        } catch (const std::exception& e) {
            // Locked only to store the text, since a load that calls Reset() needs the mutex free.
            // Catching here also lets call_once finish, so the file is not tried again.
            std::lock_guard lock(_m);
            _config_error = e.what();
        }
    });
}

std::vector<std::shared_ptr<FeldSystem>> World::Systems()
{
    _load_environment();
    std::lock_guard lock(_m);
    if (_config_error)
        throw Error(*_config_error);
    _ensure_locked();
    return _systems;
}

void World::Reset(const std::vector<Sim::SystemSpec>& specs)
{
    std::vector<std::shared_ptr<FeldSystem>> old;
    {
        std::lock_guard lock(_m);
        old.swap(_systems);
        _config_error.reset();
        _quirks = {};
        for (const auto& setup : specs)
            _systems.push_back(std::make_shared<FeldSystem>(std::make_shared<SimulatedDevice>(setup)));
        // Stops _ensure_locked() from adding the defaults, even when `specs` is empty.
        _made = true;
    }
    // The old devices are retired after the lock is released, so Retire() does not run under it.
    for (auto& s : old)
        s->device()->Retire();
}

std::shared_ptr<SimulatedDevice> World::Find(const std::string& port)
{
    _load_environment();
    std::lock_guard lock(_m);
    _ensure_locked();
    for (auto& s : _systems)
        if (s->device()->port() == port)
            return s->device();
    return nullptr;
}

Sim::LibraryQuirks World::Quirks() const
{
    std::lock_guard lock(_m);
    return _quirks;
}

void World::SetQuirks(const Sim::LibraryQuirks& quirks)
{
    std::lock_guard lock(_m);
    _quirks = quirks;
}

} // namespace Feld::detail
