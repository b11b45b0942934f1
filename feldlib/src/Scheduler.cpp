// SPDX-License-Identifier: GPL-3.0-or-later
#include "Scheduler.h"

#include <algorithm>

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace Feld::detail {

namespace {
    // A timed wait wakes late by the timer slack and by the wake-up itself, which differs from one
    // machine to the next (a median of 80 to 140 us on the 2-core VMs measured). The thread asks to wake that
    // much early and yields the rest away, so a step ends on time without spinning for long.
    constexpr std::chrono::microseconds kMinTail { 20 };
    constexpr std::chrono::microseconds kMaxTail { 500 };
    constexpr std::chrono::microseconds kFirstTail { 200 };
    constexpr std::chrono::microseconds kSpin { 3 };

    inline void spin_pause()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }

    // Follows the 75th percentile of how late timed wake-ups come: up 3 us for a later one, down
    // 1 us for an earlier one. A wake-up later than kOutlier is a busy machine's, which no early
    // wake would have saved; spinning for it would only take a core from the threads that are busy.
    class LatenessTracker {
    public:
        using Duration = std::chrono::steady_clock::duration;

        void note(Duration late)
        {
            if (late > kOutlier)
                return;
            if (late > _estimate)
                _estimate += kUp;
            else if (_estimate > kDown)
                _estimate -= kDown;
        }
        Duration tail() const { return std::clamp<Duration>(_estimate + kMinTail, kMinTail, kMaxTail); }

    private:
        static constexpr std::chrono::microseconds kUp { 3 };
        static constexpr std::chrono::microseconds kDown { 1 };
        static constexpr std::chrono::microseconds kOutlier { 2000 };
        Duration _estimate = kFirstTail;
    };

    void ask_for_exact_timers()
    {
#ifdef __linux__
        // The default slack of 50 us is added to every timed wake-up of this thread.
        ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
    }
}

// Lives as long as the thread that uses it, so a Stop() from inside a task may let the
// Scheduler object go while its thread finishes that task.
struct Scheduler::State {
    std::mutex m;
    std::condition_variable cv;
    // key: (due, sequence), so equal due times keep posting order
    std::map<std::pair<Clock::time_point, TaskId>, std::function<void()>> tasks;
    std::map<TaskId, Clock::time_point> due_of;
    TaskId next = 1;
    bool stopping = false;
    std::thread thread;
    std::thread::id thread_id;
};

Scheduler::Scheduler()
    : _s(std::make_shared<State>())
{
}

Scheduler::~Scheduler() { Stop(); }

Scheduler::TaskId Scheduler::PostAt(Clock::time_point due, std::function<void()> task)
{
    bool wake = false;
    const TaskId id = PostAtDeferred(due, std::move(task), wake);
    if (wake)
        Wake();
    return id;
}

void Scheduler::Wake() { _s->cv.notify_one(); }

Scheduler::TaskId Scheduler::PostAtDeferred(Clock::time_point due, std::function<void()> task, bool& wake)
{
    TaskId id;
    {
        std::lock_guard lock(_s->m);
        if (_s->stopping)
            return 0;
        id = _s->next++;
        const auto at = _s->tasks.emplace(std::make_pair(due, id), std::move(task)).first;
        // only a new first task changes how long the thread sleeps
        wake = at == _s->tasks.begin();
        _s->due_of.emplace(id, due);
        if (!_s->thread.joinable()) {
            _s->thread = std::thread([s = _s] { _run(s); });
            _s->thread_id = _s->thread.get_id();
        }
    }
    return id;
}

bool Scheduler::Cancel(TaskId id)
{
    std::lock_guard lock(_s->m);
    auto it = _s->due_of.find(id);
    if (it == _s->due_of.end())
        return false;
    _s->tasks.erase(std::make_pair(it->second, id));
    _s->due_of.erase(it);
    return true;
}

void Scheduler::Stop()
{
    std::thread t;
    std::map<std::pair<Clock::time_point, TaskId>, std::function<void()>> dropped;
    {
        std::lock_guard lock(_s->m);
        _s->stopping = true;
        dropped.swap(_s->tasks);
        _s->due_of.clear();
        _s->cv.notify_all();
        t = std::move(_s->thread);
    }
    dropped.clear(); // outside the lock: captures may own objects whose destructors post here
    if (!t.joinable())
        return;
    if (t.get_id() == std::this_thread::get_id())
        t.detach();
    else
        t.join();
}

bool Scheduler::OnSchedulerThread() const
{
    std::lock_guard lock(_s->m);
    return _s->thread_id == std::this_thread::get_id();
}

void Scheduler::_run(const std::shared_ptr<State>& s)
{
    ask_for_exact_timers();
    LatenessTracker lateness;
    std::unique_lock lock(s->m);
    while (!s->stopping) {
        if (s->tasks.empty()) {
            s->cv.wait(lock, [&] { return s->stopping || !s->tasks.empty(); });
            continue;
        }
        auto first = s->tasks.begin();
        const auto due = first->first.first;
        const auto now = Clock::now();
        if (now < due) {
            const auto tail = lateness.tail();
            if (due - now > tail) {
                const auto wake_at = due - tail;
                if (s->cv.wait_until(lock, wake_at) == std::cv_status::timeout)
                    lateness.note(Clock::now() - wake_at);
            } else {
                lock.unlock();
                // A yield is a system call, 1 to 2 us on the machines measured: the last few
                // microseconds are spun out rather than overshot.
                if (due - now <= kSpin) {
                    while (Clock::now() < due)
                        spin_pause();
                } else {
                    std::this_thread::yield();
                }
                lock.lock();
            }
            continue;
        }
        auto task = std::move(first->second);
        s->due_of.erase(first->first.second);
        s->tasks.erase(first);
        lock.unlock();
        try {
            task();
        } catch (...) {
            // a task never takes the device down; outcomes are reported through events
        }
        task = nullptr; // release captures before taking the lock again
        lock.lock();
    }
}

} // namespace Feld::detail
