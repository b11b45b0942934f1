// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

/// Wakes of other threads that the current thread holds back while it is between two device steps,
/// and sends as soon as it next waits for the device.
///
/// A woken GUI thread takes a core at once, often the waker's own: woken on the path from one
/// step's outcome to the next step's start, it delays that start by its whole turn. Held until the
/// waker blocks, it runs while the device works. An AwaitedStep sends the held wakes before it
/// waits; the outermost scope sends the rest when it ends.
///
/// Thread: each thread has its own; a wake runs on the thread that sent it.
class HeldWakes {
public:
    /// Holds this thread's wakes until it next waits in an AwaitedStep, or until this object ends
    /// when no other such object holds them.
    HeldWakes();
    HeldWakes(const HeldWakes&) = delete;
    HeldWakes& operator=(const HeldWakes&) = delete;
    /// The last of this thread's objects to end sends the wakes still held.
    ~HeldWakes();

    /// Runs `wake` now, or keeps it for the next release when this thread holds its wakes. What a
    /// kept wake refers to must outlive the scope that holds it.
    static void send(std::function<void()> wake);
    /// Runs this thread's held wakes in the order they came, and any they send meanwhile. A wake
    /// that raises is dropped; the others still run.
    static void release() noexcept;
    /// Whether this thread holds its wakes.
    static bool holding() noexcept;
};
