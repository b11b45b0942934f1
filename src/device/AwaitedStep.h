// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/EventSubscriptions.h"
#include "device/EventWaiter.h"
#include "device/StepWait.h"

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <vector>

/// Awaits the outcome of an operation object's steps through its events: one waiter, subscribed
/// for each of the given codes while this object lives, and waits for them in slices up to a
/// deadline.
///
/// The waiter lives on the heap: when its unsubscription fails, the library may still call it, and
/// it is kept (KeptHandlers) rather than freed. Events arriving before a wait are queued for it;
/// events of a code not given are dropped. The operation object must outlive this object.
///
/// Thread: the one that awaits the operation; the library's threads deliver to the waiter.
class AwaitedStep {
public:
    using Clock = std::chrono::steady_clock;

    /// Subscribes a new waiter to `source` for each of `codes`, in order. Raises what a
    /// subscription raises, after unsubscribing every code.
    AwaitedStep(const EventSource& source, std::vector<int> codes, StepWait wait = {});
    AwaitedStep(const AwaitedStep&) = delete;
    AwaitedStep& operator=(const AwaitedStep&) = delete;
    ~AwaitedStep();

    /// Returns the first event whose code is one of `deciding`, passing over the other events, or
    /// nothing once `timeout` has passed. The deadline is tested before every slice, so events
    /// passed over cannot prolong the wait; an event queued by then still counts. Raises
    /// WaitAbandoned when the wait's `abandoned` says so.
    std::optional<QueuedEvent> await(Clock::duration timeout, std::span<const int> deciding);
    /// As above, the first event of any of the subscribed codes deciding.
    std::optional<QueuedEvent> await(Clock::duration timeout);

private:
    std::optional<QueuedEvent> _take(Clock::duration within);

    const std::vector<int> _codes;
    const StepWait _wait;
    const std::shared_ptr<EventWaiter> _waiter;
    // Last, so that it lets go of the waiter first.
    const EventSubscriptions _subscriptions;
};
