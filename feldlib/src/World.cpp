#include "World.h"

#include "Device.h"

namespace Feld::detail {

World& World::Instance()
{
    static World w;
    return w;
}

void World::_ensure_locked()
{
    if (_made)
        return;
    for (auto& spec : Sim::DefaultSystems())
        _systems.push_back(std::make_shared<FeldSystem>(std::make_shared<Device>(std::move(spec))));
    _made = true;
}

std::vector<std::shared_ptr<FeldSystem>> World::Systems()
{
    std::lock_guard lock(_m);
    _ensure_locked();
    return _systems;
}

void World::Reset(const std::vector<Sim::SystemSpec>& specs)
{
    std::vector<std::shared_ptr<FeldSystem>> old;
    {
        std::lock_guard lock(_m);
        old.swap(_systems);
        for (const auto& spec : specs)
            _systems.push_back(std::make_shared<FeldSystem>(std::make_shared<Device>(spec)));
        _made = true;
    }
    for (auto& s : old)
        s->device()->Retire();
}

std::shared_ptr<Device> World::Find(const std::string& port)
{
    std::lock_guard lock(_m);
    _ensure_locked();
    for (auto& s : _systems)
        if (s->device()->port() == port)
            return s->device();
    return nullptr;
}

} // namespace Feld::detail
