// SPDX-License-Identifier: GPL-3.0-or-later
// The awaited step against the simulated device, without widgets: which event decides a wait,
// time-outs, abandoned waits, the hook between empty slices, and the subscriptions as the journal
// shows them however the wait ends, failed subscriptions and unsubscriptions included.

#include "SessionRig.h"
#include "SimWorld.h"
#include "device/AwaitedStep.h"
#include "device/KeptHandlers.h"

#include <feld/Compensation.h>
#include <feld/Events.h>
#include <feld/Units.h>
#include <feld/sim/Simulator.h>

#include <QRegularExpression>
#include <QTest>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

using namespace std::chrono_literals;

namespace {

namespace Events = Feld::CompensationEvents;
using Feld::Sim::FaultAction;
using Feld::Sim::FaultRule;

const std::string kPort = "SIM0";
// The order is the order of subscription and must match `kWatchedNames` entry by entry, since the
// expected journal lines are built from the names.
const std::vector<int> kWatched { Events::DOWNLOAD_FINISHED, Events::DOWNLOAD_ERROR, Events::VERIFY_SUCCESS,
    Events::VERIFY_FAIL };
const QStringList kWatchedNames { "DOWNLOAD_FINISHED", "DOWNLOAD_ERROR", "VERIFY_SUCCESS", "VERIFY_FAIL" };
// Rows that expect a time-out wait this long; rows that expect an event or an abandoned wait get
// a bound that only ends a hang, so a slow sanitizer build cannot turn them into time-outs.
constexpr auto kTimeout = 300ms;
constexpr auto kHangGuard = 10s;
// The hook runs after an empty slice, so a wait of 300 ms has room for about fifteen runs.
constexpr auto kSlice = 20ms;

const QString kObject = QStringLiteral("CompensationTableDownload(CH1)");

// The lines for the first `count` subscriptions. A call that raises is journalled too, so a
// failure at the second one is expected as subscribe_calls(2).
QStringList subscribe_calls(qsizetype count = 4)
{
    QStringList calls;
    for (const QString& name : kWatchedNames.mid(0, count))
        calls << kObject + QStringLiteral(".CompensationTableDownloadEventSubscribe(%1)").arg(name);
    return calls;
}

QStringList unsubscribe_calls()
{
    QStringList calls;
    for (const QString& name : kWatchedNames)
        calls << kObject + QStringLiteral(".CompensationTableDownloadEventUnsubscribe(%1)").arg(name);
    return calls;
}

// The ten lines of a complete step: creation, four subscriptions, the start, four unsubscriptions.
// The same list is expected for an event, a time-out and an abandoned wait. It is built from the
// constants above during static initialisation, so it must stay below them in this file.
const QStringList kWholeStep = QStringList { "CompensationTableDownload(CH1, 2 points)" } + subscribe_calls()
    + QStringList { kObject + ".StartDownload()" } + unsubscribe_calls();

// The two points and channel 1 appear in the journal as "CH1, 2 points"; changing either means
// changing `kObject` and the expected creation lines.
Feld::CompensationTable table_for_channel_1()
{
    return Feld::CompensationTable({ Feld::CompensationPoint(Feld::Percent(50.0), Feld::Degrees(0.0)),
                                       Feld::CompensationPoint(Feld::Percent(60.0), Feld::Degrees(5.0)) },
        Feld::MHz(40.0), Feld::MHz(160.0), Feld::RFChannel(1));
}

FaultRule rule(const std::string& op, FaultAction action)
{
    FaultRule fault;
    fault.op = op;
    fault.action = action;
    return fault;
}

// Makes the start of the download report `code` in place of its usual outcome. The row that sends
// VERIFY_SUCCESS relies on this: had DOWNLOAD_FINISHED come as well, it would not time out.
FaultRule send(int code)
{
    FaultRule fault = rule("CompensationTableDownload.StartDownload", FaultAction::SEND_EVENT);
    fault.event.code = code;
    return fault;
}

// How a wait can end: an event returned, an empty result, WaitAbandoned thrown, or some other
// exception thrown.
enum class Ends { Event, TimedOut, Abandoned, Raises };
// When the wait says it is abandoned: never, at once, or once the hook has run this often.
constexpr int kNever = -1;

using Setup = std::function<void()>;

} // namespace

// Both types are used as test data columns, which need them as metatypes.
Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(Ends)

class TestAwaitedStep : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        reset_world({ fast_system(kPort) });
        _session = connected_session();
        Feld::Sim::ClearJournal();
    }

    // The faults go first, so that no rule is in force while the session is released.
    void cleanup()
    {
        Feld::Sim::ClearFaults();
        _session.reset();
    }

    void outcomes_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QList<int>>("deciding"); // empty: every watched code
        QTest::addColumn<int>("abandon_after"); // hook runs; kNever
        QTest::addColumn<Ends>("ends");
        QTest::addColumn<int>("code"); // of the deciding event
        QTest::addColumn<QString>("error"); // of Ends::Raises
        QTest::addColumn<bool>("hook_runs"); // at least once
        QTest::addColumn<int>("kept"); // waiters kept for good
        QTest::addColumn<QStringList>("calls");

        // With no fault rule the simulated download succeeds and reports DOWNLOAD_FINISHED.
        const Setup none = [] {};
        QTest::newRow("outcome decides") << none << QList<int> {} << kNever << Ends::Event
                                         << int(Events::DOWNLOAD_FINISHED) << QString() << false << 0 << kWholeStep;
        QTest::newRow("failure event decides")
            << Setup([] { Feld::Sim::AddFault(send(Events::DOWNLOAD_ERROR)); }) << QList<int> {} << kNever
            << Ends::Event << int(Events::DOWNLOAD_ERROR) << QString() << false << 0 << kWholeStep;
        // VERIFY_SUCCESS is subscribed but not among the deciding codes, so it must neither end
        // the wait nor stop the clock.
        QTest::newRow("event of another phase passed over")
            << Setup([] { Feld::Sim::AddFault(send(Events::VERIFY_SUCCESS)); })
            << QList<int> { Events::DOWNLOAD_FINISHED, Events::DOWNLOAD_ERROR } << kNever << Ends::TimedOut << 0
            << QString() << true << 0 << kWholeStep;
        QTest::newRow("no event: time-out") << Setup([] {
            Feld::Sim::AddFault(rule("CompensationTableDownload.StartDownload", FaultAction::NO_EVENT));
        }) << QList<int> {} << kNever << Ends::TimedOut
                                            << 0 << QString() << true << 0 << kWholeStep;
        // The outcome is delayed by 900 ms against a time-out of 300 ms, so the wait is long over
        // when it would be due.
        QTest::newRow("event after the deadline") << Setup([] {
            FaultRule late = rule("CompensationTableDownload.StartDownload", FaultAction::DELAY);
            late.delay = 3 * kTimeout;
            Feld::Sim::AddFault(late);
        }) << QList<int> {} << kNever << Ends::TimedOut
                                                  << 0 << QString() << true << 0 << kWholeStep;
        // With no event coming, the hook runs after the first and the second empty slice; the
        // count then reaches 2 and the wait gives up after roughly 40 ms, far from its 10 s bound.
        QTest::newRow("abandoned between slices") << Setup([] {
            Feld::Sim::AddFault(rule("CompensationTableDownload.StartDownload", FaultAction::NO_EVENT));
        }) << QList<int> {} << 2 << Ends::Abandoned
                                                  << 0 << QString() << true << 0 << kWholeStep;
        // Abandoning wins over an outcome already queued.
        QTest::newRow("abandoned before the first slice")
            << none << QList<int> {} << 0 << Ends::Abandoned << 0 << QString() << false << 0 << kWholeStep;
        // The second unsubscription, for DOWNLOAD_ERROR, raises. The other two must still be
        // tried, the event already returned must stand, and one waiter is kept.
        QTest::newRow("failed unsubscription passed over, waiter kept") << Setup([] {
            Feld::Sim::AddFault(raise_fault("CompensationTableDownloadEventUnsubscribe", "not subscribed", 2));
        }) << QList<int> {} << kNever << Ends::Event << int(Events::DOWNLOAD_FINISHED)
                                                                        << QString() << false << 1 << kWholeStep;
        // `and_after` extends the fault from the first call to all later ones. Four failures still
        // keep only one waiter, as all four subscriptions share it.
        QTest::newRow("every unsubscription fails, waiter kept once") << Setup([] {
            FaultRule fault = raise_fault("CompensationTableDownloadEventUnsubscribe", "link down", 1);
            fault.and_after = true;
            Feld::Sim::AddFault(fault);
        }) << QList<int> {} << kNever << Ends::Event << int(Events::DOWNLOAD_FINISHED)
                                                                      << QString() << false << 1 << kWholeStep;
        // Every code is unsubscribed, also those never subscribed, and nothing starts.
        QTest::newRow("failed subscription")
            << Setup([] {
                   // The second subscription raises, so the journal shows two subscriptions, then
                   // all four unsubscriptions and no StartDownload. Nothing is kept, because the
                   // unsubscriptions themselves succeed.
                   Feld::Sim::AddFault(raise_fault("CompensationTableDownloadEventSubscribe", "subscriptions full", 2));
               })
            << QList<int> {} << kNever << Ends::Raises << 0 << QStringLiteral("subscriptions full") << false << 0
            << (QStringList { "CompensationTableDownload(CH1, 2 points)" } + subscribe_calls(2) + unsubscribe_calls());
    }

    void outcomes()
    {
        QFETCH(Setup, setup);
        QFETCH(QList<int>, deciding);
        QFETCH(int, abandon_after);
        QFETCH(Ends, ends);
        QFETCH(int, code);
        QFETCH(QString, error);
        QFETCH(bool, hook_runs);
        QFETCH(int, kept);
        QFETCH(QStringList, calls);
        setup();
        // The count covers the whole process and kept waiters stay until it ends, so earlier rows
        // have already raised it. Only the difference says anything about this row.
        const std::size_t kept_before = KeptHandlers::count();
        if (kept > 0)
            QTest::ignoreMessage(QtWarningMsg,
                QRegularExpression(QStringLiteral("could not be unsubscribed; it is kept until the program ends \\(%1 "
                                                  "kept\\)")
                                       .arg(kept_before + 1)));

        int hooks = 0;
        // The second function is the abandon test. A limit of 0 holds before the hook has ever
        // run, which gives the row that is abandoned before its first slice.
        const StepWait wait { kSlice, [&hooks] { ++hooks; },
            [&hooks, abandon_after] { return abandon_after != kNever && hooks >= abandon_after; } };
        std::optional<Ends> ended;
        std::optional<QueuedEvent> event;
        QString raised;
        const auto started = AwaitedStep::Clock::now();
        // The block also sets the lifetimes: `step` is destroyed before `download`, so it
        // unsubscribes while its source still exists, and all its calls are in the journal before
        // the checks below.
        try {
            Feld::CompensationTableDownload download(_session->require_system(), table_for_channel_1());
            AwaitedStep step(event_source(download), kWatched, wait);
            QVERIFY(download.StartDownload());
            // Only a row that expects a time-out gets the short limit; in the others, reaching the
            // 10 s bound shows up as a wrong ending.
            const auto timeout = ends == Ends::TimedOut ? AwaitedStep::Clock::duration(kTimeout) : kHangGuard;
            // Without a list every watched code decides; with one, other events are passed over.
            event = deciding.isEmpty() ? step.await(timeout)
                                       : step.await(timeout, std::vector<int>(deciding.cbegin(), deciding.cend()));
            ended = event ? Ends::Event : Ends::TimedOut;
        } catch (const WaitAbandoned&) {
            ended = Ends::Abandoned;
        } catch (const std::exception& e) {
            ended = Ends::Raises;
            raised = QString::fromUtf8(e.what());
        }
        const auto elapsed = AwaitedStep::Clock::now() - started;

        QCOMPARE(ended, std::optional<Ends>(ends));
        if (ends == Ends::Event)
            QCOMPARE(event->message, code);
        // Only a lower bound is checked, so a slow machine cannot fail it.
        if (ends == Ends::TimedOut)
            QVERIFY(elapsed >= kTimeout);
        QCOMPARE(raised, error);
        // A false `hook_runs` is not checked, since on a slow run a slice may pass empty before
        // the event arrives.
        if (hook_runs)
            QVERIFY(hooks > 0);
        if (abandon_after != kNever)
            QCOMPARE(hooks, abandon_after);
        QCOMPARE(KeptHandlers::count(), kept_before + std::size_t(kept));
        QCOMPARE(journal_calls(kPort), calls);
    }

    // The start-up download's shape: one waiter for two phases, each deciding by its own codes;
    // what a phase passes over is gone for the next.
    void one_waiter_across_two_steps()
    {
        Feld::CompensationTableDownload download(_session->require_system(), table_for_channel_1());
        // Neither a hook nor an abandon test is set, so these waits end only by an event or by the
        // time-out.
        AwaitedStep step(event_source(download), kWatched, StepWait { kSlice, {}, {} });
        const std::vector<int> download_outcomes { Events::DOWNLOAD_FINISHED, Events::DOWNLOAD_ERROR };
        const std::vector<int> verify_outcomes { Events::VERIFY_SUCCESS, Events::VERIFY_FAIL };

        QVERIFY(download.StartDownload());
        const std::optional<QueuedEvent> downloaded = step.await(kHangGuard, download_outcomes);
        QVERIFY(download.StartVerify());
        const std::optional<QueuedEvent> verified = step.await(kHangGuard, verify_outcomes);
        QVERIFY(download.StartVerify());
        // The second verification reports VERIFY_SUCCESS, but this wait accepts only download
        // codes: it takes the event, discards it and runs into the 300 ms limit.
        const std::optional<QueuedEvent> reverified = step.await(kTimeout, download_outcomes);
        // A zero time-out returns only what is already queued. It finds nothing, which shows that
        // the previous wait dropped the event instead of putting it back.
        const std::optional<QueuedEvent> passed_over = step.await(0ms, verify_outcomes);

        // Both results must hold an event before the comparisons below dereference them.
        QVERIFY(downloaded && verified);
        QCOMPARE(downloaded->message, int(Events::DOWNLOAD_FINISHED));
        QCOMPARE(verified->message, int(Events::VERIFY_SUCCESS));
        QVERIFY(!reverified);
        QVERIFY(!passed_over);
    }

private:
    std::shared_ptr<DeviceSession> _session;
};

QTEST_GUILESS_MAIN(TestAwaitedStep)
#include "tst_awaitedstep.moc"
