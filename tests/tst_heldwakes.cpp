// SPDX-License-Identifier: GPL-3.0-or-later
// Wakes held by a thread between two device steps: when they run, in which order, on which thread,
// and what a failing one leaves.

#include "device/HeldWakes.h"

#include <QStringList>
#include <QTest>

#include <new>
#include <optional>
#include <thread>

// Shows when held wakes run by letting each append its name to a list, so the list gives both
// order and moment. With no HeldWakes object alive on the thread, send() runs a wake before it
// returns. With one alive, wakes queue until release() or the end of the outermost object. Holding
// belongs to one thread, which the last test shows with a second one.
class TestHeldWakes : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void runs_at_once_unless_held()
    {
        QStringList ran;
        QVERIFY(!HeldWakes::holding());
        HeldWakes::send([&ran] { ran << "free"; });
        QCOMPARE(ran, QStringList({ "free" }));
        {
            const HeldWakes outer;
            QVERIFY(HeldWakes::holding());
            HeldWakes::send([&ran] {
                ran << "first";
                // Sent while releasing: runs in the same release, after the rest.
                HeldWakes::send([&ran] { ran << "sent by first"; });
            });
            HeldWakes::send([&ran] { ran << "second"; });
            QCOMPARE(ran, QStringList({ "free" }));
            HeldWakes::release();
            QCOMPARE(ran, QStringList({ "free", "first", "second", "sent by first" }));

            {
                // Ending a nested scope runs nothing: the list still has 4 entries after this
                // block, and "in inner" follows only when the outer object ends, ahead of "in
                // outer".
                const HeldWakes inner;
                HeldWakes::send([&ran] { ran << "in inner"; });
            }
            // The outer scope still holds.
            QCOMPARE(ran.size(), 4);
            HeldWakes::send([&ran] { ran << "in outer"; });
        }
        QVERIFY(!HeldWakes::holding());
        QCOMPARE(ran, QStringList({ "free", "first", "second", "sent by first", "in inner", "in outer" }));
        HeldWakes::send([&ran] { ran << "free again"; });
        QCOMPARE(ran.last(), QStringLiteral("free again"));
    }

    void a_failing_wake_is_dropped_and_the_rest_run()
    {
        QStringList ran;
        {
            const HeldWakes held;
            // Runs as held is destroyed, where an exception let out of the destructor would end
            // the program.
            HeldWakes::send([] { throw std::bad_alloc(); });
            HeldWakes::send([&ran] { ran << "after"; });
        }
        QCOMPARE(ran, QStringList({ "after" }));
    }

    void another_thread_holds_nothing_for_this_one()
    {
        const HeldWakes held;
        std::optional<std::thread::id> ran_on;
        bool other_held = true;
        std::thread other([&ran_on, &other_held] {
            other_held = HeldWakes::holding();
            HeldWakes::send([&ran_on] { ran_on = std::this_thread::get_id(); });
        });
        // Taken before join(), because a joined thread's get_id() gives the empty id.
        const std::thread::id other_id = other.get_id();
        other.join();
        QVERIFY(!other_held);
        QCOMPARE(ran_on, std::optional<std::thread::id>(other_id));
    }
};

QTEST_GUILESS_MAIN(TestHeldWakes)
#include "tst_heldwakes.moc"
