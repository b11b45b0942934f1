// SPDX-License-Identifier: GPL-3.0-or-later
// The reaper never destroys a thread that still runs: a late thread is kept until it ends, and
// shut-down leaves one that ignores every request alone.

#include "workers/ThreadReaper.h"

#include <QPointer>
#include <QTest>
#include <QThread>

#include <atomic>

// Runs ThreadReaper against real threads that end at once, late, or not until the test lets them.
// QPointers turn null when their object is destroyed, so they show what the reaper deleted, while
// kept() shows what it still holds. Threads that must outlast a request poll an atomic flag on the
// test's stack, which the test sets to let them end.
class TestThreadReaper : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void a_thread_that_ends_in_time_goes_at_once()
    {
        ThreadReaper reaper;
        // A plain QThread just runs an event loop, so a quit request can end it well within the
        // 2000 ms.
        QPointer<QThread> thread = new QThread;
        QPointer<QObject> worker = new QObject;
        worker->moveToThread(thread);
        thread->start();
        QVERIFY(reaper.wind_up(thread, worker, 2000));
        QVERIFY(thread.isNull());
        QVERIFY(worker.isNull());
        QCOMPARE(reaper.kept(), 0);
    }

    void a_late_thread_is_kept_until_it_ends()
    {
        std::atomic<bool> release { false };
        ThreadReaper reaper;
        // This loop looks at neither quit nor interruption requests, so the 50 ms wait must run
        // out.
        QPointer<QThread> thread = QThread::create([&] {
            while (!release.load())
                QThread::msleep(5);
        });
        QPointer<QObject> worker = new QObject;
        thread->start();

        QVERIFY(!reaper.wind_up(thread, worker, 50));
        QCOMPARE(reaper.kept(), 1);
        QVERIFY(thread && worker);
        QVERIFY(thread->isRunning());

        release = true;
        // The retrying macro processes events between polls, so deferred deletions can happen
        // here.
        QTRY_COMPARE_WITH_TIMEOUT(reaper.kept(), 0, 10000);
        QVERIFY(thread.isNull());
        QVERIFY(worker.isNull());
    }

    void shut_down_interrupts_and_leaves_a_deaf_thread_alone()
    {
        std::atomic<bool> release { false };
        ThreadReaper reaper;
        QThread* listening = QThread::create([] {
            while (!QThread::currentThread()->isInterruptionRequested())
                QThread::msleep(5);
        });
        QThread* deaf = QThread::create([&] {
            while (!release.load())
                QThread::msleep(5);
        });
        QPointer<QThread> listening_alive = listening;
        listening->start();
        deaf->start();
        reaper.adopt(listening, nullptr);
        reaper.adopt(deaf, nullptr);

        // The count is static and shared by the whole process, so only its increase is checked.
        const int left_before = ThreadReaper::left_running();
        QCOMPARE(reaper.shut_down(300), 1);
        // What the entry point reads to end the process without static destructors.
        QCOMPARE(ThreadReaper::left_running(), left_before + 1);
        QVERIFY(listening_alive.isNull());
        QVERIFY(deaf->isRunning());
        QCOMPARE(reaper.kept(), 0);

        release = true;
        // The thread reads a local flag, and deleting a running QThread aborts the process, so it
        // must finish first.
        QVERIFY(deaf->wait(10000));
        delete deaf;
    }
};

QTEST_GUILESS_MAIN(TestThreadReaper)
#include "tst_threadreaper.moc"
