// SPDX-License-Identifier: GPL-3.0-or-later
// Handling the GUI's events between the slices of a wait: input cannot hold the caller past its
// budget, nothing is lost or reordered, and what is not input, or belongs to a modal loop, is
// handled as ever.

#include "ui/BoundedEvents.h"

#include <QApplication>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr auto kBudget = 20ms;
constexpr auto kCost = 2ms; // each wheel event's handling takes at least this long

QWheelEvent* wheel(int index)
{
    return new QWheelEvent(
        QPointF(), QPointF(), QPoint(), QPoint(0, index), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
}

/// Records the wheel events and user events it gets, in order; each wheel event is slow.
struct Receiver : QObject {
    QList<int> wheels;
    int others = 0;
    std::function<void(int)> on_wheel;

    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::Wheel) {
            const int index = static_cast<QWheelEvent*>(event)->angleDelta().y();
            wheels << index;
            std::this_thread::sleep_for(kCost);
            if (on_wheel)
                on_wheel(index);
            return true;
        }
        if (event->type() == QEvent::User) {
            ++others;
            return true;
        }
        return QObject::event(event);
    }
};

} // namespace

class TestBoundedEvents : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void input_is_held_past_the_budget_in_order()
    {
        Receiver receiver;
        constexpr int kEvents = 200;
        for (int i = 0; i < kEvents; ++i)
            QCoreApplication::postEvent(&receiver, wheel(i));
        // Past the budget, only what is not input still goes through.
        QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));

        BoundedEvents::process(kBudget);
        const qsizetype first_pass = receiver.wheels.size();
        QVERIFY(first_pass >= 1);
        QVERIFY2(first_pass <= kBudget / kCost + 1, qPrintable(QString::number(first_pass)));
        QCOMPARE(receiver.others, 1);

        for (int pass = 0; pass < kEvents && receiver.wheels.size() < kEvents; ++pass)
            BoundedEvents::process(kBudget);
        QList<int> expected;
        for (int i = 0; i < kEvents; ++i)
            expected << i;
        QCOMPARE(receiver.wheels, expected);
    }

    // Input that comes faster than it is handled (each event brings two more, as a flooded
    // window-system queue does) still leaves each call within its budget.
    void a_growing_flood_cannot_hold_a_call()
    {
        Receiver receiver;
        bool flooding = true;
        receiver.on_wheel = [&](int index) {
            if (flooding) {
                QCoreApplication::postEvent(&receiver, wheel(index + 1));
                QCoreApplication::postEvent(&receiver, wheel(index + 1));
            }
        };
        QCoreApplication::postEvent(&receiver, wheel(0));
        qsizetype handled = 0;
        for (int pass = 0; pass < 10; ++pass) {
            BoundedEvents::process(kBudget);
            QVERIFY2(receiver.wheels.size() - handled <= kBudget / kCost + 1,
                qPrintable(QStringLiteral("pass %1: %2 events").arg(pass).arg(receiver.wheels.size() - handled)));
            handled = receiver.wheels.size();
        }
        QVERIFY(handled > 10);
        flooding = false;
        QCoreApplication::removePostedEvents(&receiver);
    }

    // A handler that opens a modal loop after the budget is spent: that loop gets its input.
    void a_modal_loop_gets_its_input()
    {
        Receiver first;
        Receiver inside;
        QEventLoop modal;
        bool timed_out = false;
        first.on_wheel = [&](int) {
            std::this_thread::sleep_for(kBudget + kCost);
            QCoreApplication::postEvent(&inside, wheel(7));
            QTimer::singleShot(5000, &modal, [&] {
                timed_out = true;
                modal.quit();
            });
            modal.exec();
        };
        inside.on_wheel = [&](int) { modal.quit(); };
        QCoreApplication::postEvent(&first, wheel(1));

        BoundedEvents::process(kBudget);

        QVERIFY(!timed_out);
        QCOMPARE(first.wheels, QList<int> { 1 });
        QCOMPARE(inside.wheels, QList<int> { 7 });
    }
};

QTEST_MAIN(TestBoundedEvents)
#include "tst_boundedevents.moc"
