// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLoggingCategory>
#include <QObject>

#include <vector>

/// Worker threads: what is kept, and what is left running at exit (warnings, on by default).
Q_DECLARE_LOGGING_CATEGORY(lcThreads)

class QThread;

/// Ends worker threads without ever destroying a QThread that still runs.
///
/// The owner hands over a worker's thread together with the worker once it is done with them.
/// A thread that ends within the wait is released with its worker at once; one that does not is
/// kept and released as soon as it ends. GUI thread only.
class ThreadReaper : public QObject {
    Q_OBJECT

public:
    explicit ThreadReaper(QObject* parent = nullptr);
    /// Runs shut_down with a short bound.
    ~ThreadReaper() override;

    /// Asks the thread's event loop to quit and waits up to `wait_ms` for the thread to end.
    /// True when it ended and both objects are released; false when they are kept. Either may be
    /// null.
    bool wind_up(QThread* thread, QObject* worker, int wait_ms);

    /// Keeps a thread that is still running, with its worker, until it ends or shut_down runs.
    void adopt(QThread* thread, QObject* worker);

    /// At exit: asks every kept thread to stop (interruption and quit), waits for them up to
    /// `wait_ms` in all and releases those that ended. Returns how many still run; those are
    /// left alone for good, their objects deliberately never destroyed.
    int shut_down(int wait_ms);

    /// Threads handed over that have not ended yet.
    int kept() const { return static_cast<int>(_kept.size()); }

    /// Threads that any reaper's shut_down left running in this process. Such a thread may still
    /// use objects that static destruction would destroy under it, so the program's entry point
    /// ends the process without running static destructors when this is not zero.
    static int left_running();

private:
    struct Kept {
        quint64 id;
        QThread* thread;
        QObject* worker;
    };

    void _release_finished(quint64 id);

    std::vector<Kept> _kept;
    quint64 _next_id = 0;
};
