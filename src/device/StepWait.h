// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <functional>

/// Raised by AwaitedStep::await when its wait was abandoned. On purpose not a std::exception:
/// abandoning is no failure, and no handler that reports failures takes it for one.
struct WaitAbandoned { };

/// How an AwaitedStep waits.
struct StepWait {
    /// The longest each slice blocks for an event.
    std::chrono::milliseconds slice { 500 };
    /// Run after each slice in which nothing came; a GUI client processes its pending events here.
    std::function<void()> between_slices;
    /// Asked before each slice: true ends the wait with WaitAbandoned.
    std::function<bool()> abandoned;
};
