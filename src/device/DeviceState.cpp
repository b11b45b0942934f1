// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/DeviceState.h"

#include "device/HeldWakes.h"

#include <utility>
#include <vector>

DeviceState DeviceStateModel::snapshot() const
{
    std::lock_guard lock(_lock);
    return _state;
}

std::uint64_t DeviceStateModel::version() const
{
    std::lock_guard lock(_lock);
    return _state.version;
}

int DeviceStateModel::observe(Observer observer)
{
    std::lock_guard lock(_observers_lock);
    const int key = _next_key++;
    _observers.emplace(key, std::move(observer));
    return key;
}

void DeviceStateModel::unobserve(int key)
{
    std::lock_guard lock(_observers_lock);
    _observers.erase(key);
}

void DeviceStateModel::change(const std::function<void(DeviceState&)>& edit)
{
    {
        std::lock_guard lock(_lock);
        edit(_state);
        ++_state.version;
    }
    // Observers wake other threads; a thread between two device steps tells them at its next wait.
    if (HeldWakes::holding())
        HeldWakes::send([this] { _notify(); });
    else
        _notify();
}

void DeviceStateModel::note(const Report& report)
{
    if (report.is_failure())
        change([&report](DeviceState& state) { state.last_failure = report; });
}

void DeviceStateModel::_notify()
{
    std::lock_guard calls(_observers_lock);
    // A copy: an observer may unobserve itself.
    const std::map<int, Observer> observers = _observers;
    // The state as it is when each observer is called, while no other notification runs: the last
    // call any observer gets shows the last change, also when an observer changes the model.
    for (const auto& [key, observer] : observers)
        observer(snapshot());
}
