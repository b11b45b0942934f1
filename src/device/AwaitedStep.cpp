// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/AwaitedStep.h"

#include "device/HeldWakes.h"

#include <algorithm>
#include <utility>

namespace {

// The codes are set before the waiter is handed to the subscriptions, because an event may arrive
// as soon as the first of them is made.
std::shared_ptr<EventWaiter> listening_waiter(const std::vector<int>& codes)
{
    auto waiter = std::make_shared<EventWaiter>();
    waiter->listen_for(codes);
    return waiter;
}

} // namespace

// The initialisers follow the declaration order: `codes` is moved away first, so the later ones
// read the member `_codes`.
AwaitedStep::AwaitedStep(const EventSource& source, std::vector<int> codes, StepWait wait)
    : _codes(std::move(codes))
    , _wait(std::move(wait))
    , _waiter(listening_waiter(_codes))
    , _subscriptions(source, _codes, _waiter)
{
}

AwaitedStep::~AwaitedStep() = default;

std::optional<QueuedEvent> AwaitedStep::await(Clock::duration timeout) { return await(timeout, _codes); }

std::optional<QueuedEvent> AwaitedStep::await(Clock::duration timeout, std::span<const int> deciding)
{
    const auto decides = [deciding](const QueuedEvent& event) {
        return std::find(deciding.begin(), deciding.end(), event.message) != deciding.end();
    };
    // One deadline covers all slices; a zero or negative `timeout` skips the loop and only looks
    // through what is already queued.
    const auto deadline = Clock::now() + timeout;
    // The step has started: what this thread held back may run while the device works.
    HeldWakes::release();
    for (;;) {
        if (_wait.abandoned && _wait.abandoned())
            throw WaitAbandoned();
        const auto now = Clock::now();
        if (now >= deadline)
            break;
        // The last slice is cut to the time left: with a 100 ms slice and 30 ms to go, it waits 30
        // ms.
        if (std::optional<QueuedEvent> event = _take(std::min<Clock::duration>(_wait.slice, deadline - now))) {
            if (decides(*event))
                return event;
            continue;
        }
        if (_wait.between_slices)
            _wait.between_slices();
    }
    // An event that came while the last slice ended or the hook ran was still in time.
    while (std::optional<QueuedEvent> event = _take(Clock::duration::zero())) {
        if (decides(*event))
            return event;
    }
    return std::nullopt;
}

std::optional<QueuedEvent> AwaitedStep::_take(Clock::duration within)
{
    // A slice without an event ends in EventWaitTimeout, which is ordinary here and becomes an
    // empty result.
    try {
        return _waiter->wait(std::chrono::duration<double>(within).count());
    } catch (const EventWaitTimeout&) {
        return std::nullopt;
    }
}
