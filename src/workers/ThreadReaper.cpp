// SPDX-License-Identifier: GPL-3.0-or-later
#include "workers/ThreadReaper.h"

#include "device/Timeouts.h"

#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QThread>

#include <algorithm>
#include <atomic>

// Keeps threads that outlast their owner's wait in a list, and deletes each with its worker only
// after a wait has confirmed its end. wind_up() tries at once and falls back on adopt(), whose
// queued call to _release_finished() does the late release. shut_down() empties the list at exit
// and adds the threads it gives up on to a process-wide count.
Q_LOGGING_CATEGORY(lcThreads, "ardley.threads")

namespace {

constexpr int kDestructorWaitMs = static_cast<int>(Timeouts::kExitBound.count());

std::atomic<int> g_left_running { 0 };

void release(QThread* thread, QObject* worker)
{
    // The worker's thread has ended, so deleting it from here races with nothing.
    delete worker;
    delete thread;
}

} // namespace

ThreadReaper::ThreadReaper(QObject* parent)
    : QObject(parent)
{
}

ThreadReaper::~ThreadReaper() { shut_down(kDestructorWaitMs); }

bool ThreadReaper::wind_up(QThread* thread, QObject* worker, int wait_ms)
{
    if (!thread) {
        delete worker;
        return true;
    }
    // Ends only the event loop: a worker still inside run() must return first, so the wait can
    // time out.
    thread->quit();
    if (thread->wait(QDeadlineTimer(wait_ms))) {
        release(thread, worker);
        return true;
    }
    qCWarning(lcThreads) << "A worker thread has not ended" << wait_ms
                         << "ms after the quit request; kept until it ends.";
    adopt(thread, worker);
    return false;
}

void ThreadReaper::adopt(QThread* thread, QObject* worker)
{
    if (!thread) {
        delete worker;
        return;
    }
    // Both paths below may queue a release for one thread. With id 0, the first call erases the
    // entry and the second finds none. A pointer could match a later thread at the same address.
    const quint64 id = _next_id++;
    _kept.push_back({ id, thread, worker });
    // `finished` is emitted on the ending thread; queuing moves the release to the reaper's
    // thread, where `_kept` is used without a lock.
    connect(
        thread, &QThread::finished, this, [this, id] { _release_finished(id); }, Qt::QueuedConnection);
    // A thread may end between the caller's wait and the connection made just now.
    if (thread->isFinished())
        QMetaObject::invokeMethod(
            this, [this, id] { _release_finished(id); }, Qt::QueuedConnection);
}

void ThreadReaper::_release_finished(quint64 id)
{
    const auto found = std::find_if(_kept.begin(), _kept.end(), [id](const Kept& kept) { return kept.id == id; });
    if (found == _kept.end())
        return;
    // `finished` comes from the thread itself just before it ends; wait for the very end.
    found->thread->wait();
    // Copied because erasing invalidates `found`.
    const Kept kept = *found;
    _kept.erase(found);
    release(kept.thread, kept.worker);
}

int ThreadReaper::left_running() { return g_left_running.load(); }

int ThreadReaper::shut_down(int wait_ms)
{
    // All are asked before any is waited for, so they wind down side by side.
    for (const Kept& kept : _kept) {
        kept.thread->requestInterruption();
        kept.thread->quit();
    }
    // One deadline for the whole list: with 1000 ms, a first thread that takes 700 leaves 300 for
    // the rest.
    const QDeadlineTimer deadline(wait_ms);
    std::vector<Kept> running;
    for (const Kept& kept : _kept) {
        if (kept.thread->wait(deadline)) {
            release(kept.thread, kept.worker);
        } else {
            kept.thread->disconnect(this);
            running.push_back(kept);
        }
    }
    // Release calls still queued now find no entry, and a repeated shut_down(), as from the
    // destructor, counts no thread twice.
    _kept.clear();
    if (!running.empty()) {
        qCWarning(lcThreads) << running.size() << "worker thread(s) still running at exit; left alone.";
        g_left_running.fetch_add(static_cast<int>(running.size()));
    }
    return static_cast<int>(running.size());
}
