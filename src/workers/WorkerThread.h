// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QThread>

/// Moves `worker` to a new thread whose start runs the worker's run(). The caller connects the
/// worker's signals, then starts the thread, and at the end hands both to the ThreadReaper, which
/// alone decides when they are released.
template <class Worker> QThread* make_worker_thread(Worker* worker)
{
    auto* thread = new QThread;
    worker->moveToThread(thread);
    QObject::connect(thread, &QThread::started, worker, &Worker::run);
    return thread;
}
