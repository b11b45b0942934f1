// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace Feld::detail {

/// A thread that runs tasks at their due time, in due-time order (and in posting order
/// for equal times). A device's timeline, and the delivery of its events, run on one.
/// The thread starts with the first task, so idle devices cost no thread.
class Scheduler {
public:
    using Clock = std::chrono::steady_clock;
    using TaskId = std::uint64_t;

    Scheduler();
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    /// Runs `task` on the scheduler's thread at `due` (at once if due has passed). Returns 0
    /// when the scheduler has been stopped (the task is dropped).
    TaskId PostAt(Clock::time_point due, std::function<void()> task);
    /// As PostAt(), but sets `wake` instead of waking the thread, for a caller that holds a lock
    /// the task takes: woken now, the thread would only block on it. The caller calls Wake() once
    /// that lock is released.
    TaskId PostAtDeferred(Clock::time_point due, std::function<void()> task, bool& wake);
    void Wake();
    TaskId Post(std::function<void()> task) { return PostAt(Clock::now(), std::move(task)); }
    /// Drops a task that has not started; false when it has started, run or is unknown.
    bool Cancel(TaskId id);
    /// Drops every pending task and ends the thread: waits for a running task, except when
    /// called from that task itself (the thread then ends on its own once the task returns).
    void Stop();
    bool OnSchedulerThread() const;

private:
    struct State;
    static void _run(const std::shared_ptr<State>& s);
    std::shared_ptr<State> _s;
};

} // namespace Feld::detail
