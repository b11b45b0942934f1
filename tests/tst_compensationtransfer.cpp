// SPDX-License-Identifier: GPL-3.0-or-later
// The compensation transfer without widgets: one table's download and verification and the texts
// of every way it fails, a whole LUT downloaded with the compensation switch first, and the store
// under its names, as the simulator's journal shows what was sent.

#include "CompensationJournal.h"
#include "SessionRig.h"
#include "SimWorld.h"
#include "device/CompensationTransfer.h"
#include "device/KeptHandlers.h"

#include <feld/Compensation.h>
#include <feld/Events.h>
#include <feld/Units.h>
#include <feld/sim/Simulator.h>

#include <QRegularExpression>
#include <QTest>

#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>

using namespace std::chrono_literals;

namespace {

namespace Events = Feld::CompensationEvents;
using Feld::Sim::EventSpec;
using Feld::Sim::FaultAction;
using Feld::Sim::FaultRule;

// Drives a CompensationTransfer against a simulated system and checks each run from outside: the
// text it raised, the calls in the simulator's journal, and the slots or names the simulator ends
// up holding. Most tests are table-driven, a _data slot giving rows of fault, expected text and
// expected calls, and the slot of the same name arming the fault, making the transfer and
// comparing. The helpers here build the expected journal, the tables and the faults. init()
// connects a fresh session for every row and clears the journal last, so comparisons are exact;
// cleanup() disarms the faults.
const std::string kPort = "SIM0";
// Expected once at the head of a whole-LUT download; the single-table and store rows expect no
// such call.
const QString kSwitch = QStringLiteral("EnableImagePathCompensation(ACTIVE, ACTIVE)");
// A step that gets no event runs this long before it times out. It holds fifteen slices of 20 ms,
// so a wait abandoned after one empty slice ends well before the timeout could.
constexpr auto kStepTimeout = 300ms;
constexpr auto kSlice = 20ms;
// No slice count equals -1, but the abandon test must still name it: a plain empty_slices >= -1
// would be true at once.
constexpr int kNever = -1;

// How far the expected calls go, not whether they succeeded. Verified also serves rows where
// StartVerify returns false or times out, since the verify step was still entered; VerifyError
// adds the reading of the error.
enum class Ends { Verified, AfterDownload, VerifyError };

// Builds the journal of one table in sending order: making the download object, the download step,
// then the verify step if it is reached. Channel 0 is written ALL, channel 1 is written CH1. The
// text says 2 points because table() makes exactly two.
QStringList table_calls(int channel, Ends ends)
{
    QStringList calls { QStringLiteral("CompensationTableDownload(%1, 2 points)")
                            .arg(channel == 0 ? QStringLiteral("ALL") : QStringLiteral("CH%1").arg(channel)) };
    calls << step_calls(channel, QStringLiteral("StartDownload"));
    // Verification follows only a successful download, so a failure there ends the journal here.
    if (ends == Ends::AfterDownload)
        return calls;
    calls << step_calls(channel, QStringLiteral("StartVerify"));
    if (ends == Ends::VerifyError)
        calls << object(channel) + QStringLiteral(".GetVerifyError()");
    return calls;
}

// Makes a valid two-point table whose values depend on the channel: channel 1 gives 51 % at 0
// degrees and 60 % at -5, channel 3 gives 53 % at 0 and 60 % at -15. Channel 0 serves the global
// calls.
Feld::CompensationTable table(int channel)
{
    return Feld::CompensationTable({ Feld::CompensationPoint(Feld::Percent(50.0 + channel), Feld::Degrees(0.0)),
                                       Feld::CompensationPoint(Feld::Percent(60.0), Feld::Degrees(-5.0 * channel)) },
        Feld::MHz(40.0), Feld::MHz(160.0), Feld::RFChannel(channel));
}

// Without a channel the fault is tied to none; passing 3 lets channel 1 through and strikes
// channel 3.
FaultRule rule(const std::string& op, FaultAction action, std::optional<int> channel = {})
{
    FaultRule fault;
    fault.op = op;
    fault.action = action;
    fault.channel = channel;
    return fault;
}

// Makes a fault that has the simulator answer op with the given event. The integer payload i1
// keeps its default, so a test that needs a device code sets it on the returned rule.
FaultRule send(const std::string& op, int code, EventSpec::Form form = EventSpec::Form::NONE, double d = 0)
{
    FaultRule fault = rule(op, FaultAction::SEND_EVENT);
    fault.event.code = code;
    fault.event.form = form;
    fault.event.d = d;
    return fault;
}

using Setup = std::function<void()>;
// Marks an abandoned wait in the error column, so that a row can tell it from a timeout or a
// library error.
const QString kAbandoned = QStringLiteral("<abandoned>");

// What a call raised: its text, kAbandoned for an abandoned wait, empty when it completed.
template <class Call> QString raised_by(Call&& call)
{
    // Handlers are tried in order, so WaitAbandoned stands before the general one and is
    // recognised by its type, not its text.
    try {
        call();
    } catch (const WaitAbandoned&) {
        return kAbandoned;
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    // QString treats null and empty as equal, so this matches the QString() of rows that expect
    // success.
    return {};
}

} // namespace

// QTest stores column values in QVariant, so the column types that Qt does not know are declared
// here, at global scope as the macro requires.
Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(std::vector<Feld::CompensationPoint>)
Q_DECLARE_METATYPE(FailureKind)
Q_DECLARE_METATYPE(QList<std::optional<QString>>)

class TestCompensationTransfer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before each data row, so no row sees slots, stored names or calls left by
    // an earlier one.
    void init()
    {
        reset_world({ fast_system(kPort) });
        _session = connected_session();
        // Must come after connecting: the tests compare the whole journal, and any call made while
        // connecting would spoil every match.
        Feld::Sim::ClearJournal();
    }

    // Runs after each row, failed ones included. Faults go first, so that one still armed, such as
    // a failing unsubscription, cannot strike while the session is released.
    void cleanup()
    {
        Feld::Sim::ClearFaults();
        _session.reset();
    }

    // Each row breaks the sequence at one point: making the object, starting a step, waiting for
    // its event, or the event itself. The calls column then proves that nothing later was sent.
    void one_table_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<int>("abandon_after"); // empty slices; kNever
        QTest::addColumn<QString>("error"); // empty: downloaded and verified
        QTest::addColumn<int>("kept"); // waiters kept for good
        QTest::addColumn<QStringList>("calls");

        const Setup none = [] {};
        const std::string download_op = "CompensationTableDownload.StartDownload";
        const std::string verify_op = "CompensationTableDownload.StartVerify";
        QTest::newRow("downloaded and verified") << none << kNever << QString() << 0 << table_calls(1, Ends::Verified);
        // The event carries no chosen code here, and the raised text names only the event.
        QTest::newRow("download error") << Setup([=] {
            Feld::Sim::AddFault(send(download_op, Events::DOWNLOAD_ERROR, EventSpec::Form::INT));
        }) << kNever << QStringLiteral("Download failed for CH1 LUT: download_error")
                                        << 0 << table_calls(1, Ends::AfterDownload);
        // A success event of the wrong step must not pass for a finished download: it is reported
        // as a failure and no verification starts.
        QTest::newRow("verification event answers the download")
            << Setup([=] { Feld::Sim::AddFault(send(download_op, Events::VERIFY_SUCCESS)); }) << kNever
            << QStringLiteral("Download failed for CH1 LUT: verify_success") << 0
            << table_calls(1, Ends::AfterDownload);
        // The event carries 0.5 while the text expects error=0, and this is the one row whose
        // journal ends with GetVerifyError().
        QTest::newRow("verification fails")
            << Setup([=] { Feld::Sim::AddFault(send(verify_op, Events::VERIFY_FAIL, EventSpec::Form::DOUBLE, 0.5)); })
            << kNever << QStringLiteral("Verify failed for CH1 LUT: verify_fail (error=0)") << 0
            << table_calls(1, Ends::VerifyError);
        // A refused start leaves the same calls as a download that fails through its event; only
        // the text differs.
        QTest::newRow("download does not start")
            << Setup([=] { Feld::Sim::AddFault(rule(download_op, FaultAction::RETURN_FALSE)); }) << kNever
            << QStringLiteral("StartDownload returned False for CH1 LUT") << 0 << table_calls(1, Ends::AfterDownload);
        // The verify step's calls are expected in full, but not GetVerifyError(), which is left to
        // a verify_fail event.
        QTest::newRow("verification does not start")
            << Setup([=] { Feld::Sim::AddFault(rule(verify_op, FaultAction::RETURN_FALSE)); }) << kNever
            << QStringLiteral("StartVerify returned False for CH1 LUT") << 0 << table_calls(1, Ends::Verified);
        QTest::newRow("no download outcome")
            << Setup([=] { Feld::Sim::AddFault(rule(download_op, FaultAction::NO_EVENT)); }) << kNever
            << QStringLiteral("Timed out waiting for download CH1 LUT result") << 0
            << table_calls(1, Ends::AfterDownload);
        QTest::newRow("no verification outcome")
            << Setup([=] { Feld::Sim::AddFault(rule(verify_op, FaultAction::NO_EVENT)); }) << kNever
            << QStringLiteral("Timed out waiting for verify CH1 LUT result") << 0 << table_calls(1, Ends::Verified);
        // The same missing event as in the timeout row, but the wait is given up after one empty
        // slice, so the result is an abandoned wait and not a timeout text.
        QTest::newRow("abandoned during the download")
            << Setup([=] { Feld::Sim::AddFault(rule(download_op, FaultAction::NO_EVENT)); }) << 1 << kAbandoned << 0
            << table_calls(1, Ends::AfterDownload);
        // The failure comes before any step, so the journal holds the one constructor call, and
        // the library's own text reaches the caller without a prefix.
        QTest::newRow("library error making the download")
            << Setup([] { Feld::Sim::AddFault(raise_fault("CompensationTableDownload", "table memory busy")); })
            << kNever << QStringLiteral("table memory busy") << 0
            << QStringList { QStringLiteral("CompensationTableDownload(CH1, 2 points)") };
        // One waiter per step, each kept.
        QTest::newRow("unsubscriptions fail") << Setup([] {
            FaultRule fault = raise_fault("CompensationTableDownloadEventUnsubscribe", "not subscribed", 1);
            // Extends the fault past the first unsubscription so that it hits both steps, hence 2
            // kept. The error stays empty: failing to unsubscribe does not fail the transfer.
            fault.and_after = true;
            Feld::Sim::AddFault(fault);
        }) << kNever << QString() << 2 << table_calls(1, Ends::Verified);
    }

    void one_table()
    {
        QFETCH(Setup, setup);
        QFETCH(int, abandon_after);
        QFETCH(QString, error);
        QFETCH(int, kept);
        QFETCH(QStringList, calls);
        setup();
        // The count is static and is not reset between rows, so the checks work on the difference
        // from this starting value.
        const std::size_t kept_before = KeptHandlers::count();
        // Expected warnings must be registered before the call that logs them, and Qt Test fails
        // the row if one never comes. Starting from 0 kept, the two messages must end in "(1
        // kept)" and "(2 kept)".
        for (int k = 1; k <= kept; ++k)
            QTest::ignoreMessage(QtWarningMsg,
                QRegularExpression(QStringLiteral("could not be unsubscribed.*\\(%1 kept\\)").arg(kept_before + k)));

        int empty_slices = 0;
        // The first callback counts empty slices and the second decides whether to give up. With
        // abandon_after 1, the first empty slice raises the count to 1 and the next query says
        // stop. Both hold the counter by reference, so it is declared before the transfer.
        const CompensationTransfer transfer(_session, kStepTimeout,
            { kSlice, [&empty_slices] { ++empty_slices; },
                [&empty_slices, abandon_after] { return abandon_after != kNever && empty_slices >= abandon_after; } });

        QCOMPARE(raised_by([&] { transfer.download_table(table(1), QStringLiteral("CH1 LUT")); }), error);
        QCOMPARE(journal_calls(kPort), calls);
        // Slot 1 must be filled exactly when StartVerify was sent, since that call follows a
        // successful download. A table that then fails verification therefore still sits in the
        // slot.
        QCOMPARE(filled_slots(kPort), calls.contains(object(1) + ".StartVerify()") ? QList<int> { 1 } : QList<int> {});
        QCOMPARE(KeptHandlers::count(), kept_before + std::size_t(kept));
    }

    void whole_lut_data()
    {
        QTest::addColumn<bool>("global");
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("done");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QList<int>>("filled");

        const Setup none = [] {};
        // Channel 1 is downloaded and verified completely before channel 3 begins; slots 2 and 4
        // stay empty.
        QTest::newRow("channels in order")
            << false << none << QString() << QStringList { "CH1", "CH3" }
            << (QStringList { kSwitch } + table_calls(1, Ends::Verified) + table_calls(3, Ends::Verified))
            << QList<int> { 1, 3 };
        // One table sent to ALL fills the four slots. The done list is empty because the global
        // call's result is not collected.
        QTest::newRow("global") << true << none << QString() << QStringList()
                                << (QStringList { kSwitch } + table_calls(0, Ends::Verified))
                                << QList<int> { 1, 2, 3, 4 };
        // The call is journalled even though it raises, and the download goes on as if it had
        // succeeded.
        QTest::newRow("compensation switch fails, passed over")
            << true << Setup([] { Feld::Sim::AddFault(raise_fault("EnableImagePathCompensation", "switch stuck")); })
            << QString() << QStringList() << (QStringList { kSwitch } + table_calls(0, Ends::Verified))
            << QList<int> { 1, 2, 3, 4 };
        // Nothing is rolled back: slot 1 stays filled. Yet no channel list comes back, because the
        // exception leaves before the result is assigned.
        QTest::newRow("CH3 fails after CH1")
            << false << Setup([] {
                   Feld::Sim::AddFault(rule("CompensationTableDownload.StartDownload", FaultAction::RETURN_FALSE, 3));
               })
            << QStringLiteral("StartDownload returned False for CH3 LUT") << QStringList()
            << (QStringList { kSwitch } + table_calls(1, Ends::Verified) + table_calls(3, Ends::AfterDownload))
            << QList<int> { 1 };
    }

    void whole_lut()
    {
        QFETCH(bool, global);
        QFETCH(Setup, setup);
        QFETCH(QString, error);
        QFETCH(QStringList, done);
        QFETCH(QStringList, calls);
        QFETCH(QList<int>, filled);
        setup();
        // Both callbacks are left empty, so these rows neither count slices nor abandon a wait.
        const CompensationTransfer transfer(_session, kStepTimeout, { kSlice, {}, {} });

        // Stays empty for a global download and whenever the call raises, which the done column
        // relies on.
        QStringList returned;
        const QString raised = raised_by([&] {
            if (global)
                transfer.download_global(table(0));
            else
                returned = transfer.download_channels({ { 1, table(1) }, { 3, table(3) } });
        });

        QCOMPARE(raised, error);
        QCOMPARE(returned, done);
        QCOMPARE(journal_calls(kPort), calls);
        QCOMPARE(filled_slots(kPort), filled);
    }

    // Storing makes a download object for each table and calls Store on it. The journal must show
    // no compensation switch and no download or verify step.
    void store_data()
    {
        QTest::addColumn<bool>("global");
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("names"); // returned
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QStringList>("stored");

        const Setup none = [] {};
        QTest::newRow("channels as base_CHn")
            << false << none << QString() << QStringList { "Bench_CH1", "Bench_CH3" }
            << QStringList { "CompensationTableDownload(CH1, 2 points)",
                   "CompensationTableDownload(CH1).Store(NON_DEFAULT, \"Bench_CH1\")",
                   "CompensationTableDownload(CH3, 2 points)",
                   "CompensationTableDownload(CH3).Store(NON_DEFAULT, \"Bench_CH3\")" }
            << QStringList { "Bench_CH1", "Bench_CH3" };
        // The global table takes the base name unchanged, without a channel suffix.
        QTest::newRow("global as base") << true << none << QString() << QStringList()
                                        << QStringList { "CompensationTableDownload(ALL, 2 points)",
                                               "CompensationTableDownload(ALL).Store(NON_DEFAULT, \"Bench\")" }
                                        << QStringList { "Bench" };
        // The failed Store is journalled but leaves no name behind, while Bench_CH1, written
        // before it, remains stored.
        QTest::newRow("store of CH3 fails") << false << Setup([] {
            FaultRule fault = raise_fault("CompensationTableDownload.Store", "non-volatile memory full");
            // Limits the fault to channel 3; otherwise the store of channel 1 could fail first and
            // the row would not show a partial result.
            fault.channel = 3;
            Feld::Sim::AddFault(fault);
        }) << QStringLiteral("non-volatile memory full")
                                            << QStringList()
                                            << QStringList { "CompensationTableDownload(CH1, 2 points)",
                                                   "CompensationTableDownload(CH1).Store(NON_DEFAULT, \"Bench_CH1\")",
                                                   "CompensationTableDownload(CH3, 2 points)",
                                                   "CompensationTableDownload(CH3).Store(NON_DEFAULT, \"Bench_CH3\")" }
                                            << QStringList { "Bench_CH1" };
    }

    void store()
    {
        QFETCH(bool, global);
        QFETCH(Setup, setup);
        QFETCH(QString, error);
        QFETCH(QStringList, names);
        QFETCH(QStringList, calls);
        QFETCH(QStringList, stored);
        setup();
        // Default timing is enough, since no row here expects a step that waits for an event.
        const CompensationTransfer transfer(_session);

        QStringList returned;
        const QString raised = raised_by([&] {
            if (global)
                transfer.store_global(table(0), QStringLiteral("Bench"));
            else
                returned = transfer.store_channels({ { 1, table(1) }, { 3, table(3) } }, QStringLiteral("Bench"));
        });

        QCOMPARE(raised, error);
        QCOMPARE(returned, names);
        QCOMPARE(journal_calls(kPort), calls);
        QCOMPARE(stored_names(kPort), stored);
    }

    // The rows step over each bound: amplitude must lie within 0 to 100 % and phase within -360 to
    // 360 degrees. Points are counted from 0, so a bad second point is reported as point 1.
    void unfit_tables_are_refused_before_the_device_data()
    {
        QTest::addColumn<std::vector<Feld::CompensationPoint>>("points");
        QTest::addColumn<QString>("problem");
        const auto point = [](double amplitude, double phase) {
            return Feld::CompensationPoint(Feld::Percent(amplitude), Feld::Degrees(phase));
        };
        // 100 * min / value over a row whose first value is 0: what a script's division makes.
        QTest::newRow("infinite amplitude") << std::vector { point(50.0, 0.0), point(1.0 / 0.0, 0.0) }
                                            << QStringLiteral("point 1: amplitude inf % is outside 0 to 100 %");
        // NaN compares false with both bounds, so a check written as below 0 or above 100 would
        // let it pass.
        QTest::newRow("amplitude not a number") << std::vector { point(std::nan(""), 0.0) }
                                                << QStringLiteral("point 0: amplitude nan % is outside 0 to 100 %");
        QTest::newRow("amplitude above 100 %")
            << std::vector { point(100.5, 0.0) } << QStringLiteral("point 0: amplitude 100.5 % is outside 0 to 100 %");
        QTest::newRow("negative amplitude")
            << std::vector { point(-1.0, 0.0) } << QStringLiteral("point 0: amplitude -1 % is outside 0 to 100 %");
        QTest::newRow("phase beyond a turn") << std::vector { point(50.0, 0.0),
            point(50.0, -361.0) } << QStringLiteral("point 1: phase -361 degrees is outside -360 to 360 degrees");
        QTest::newRow("no points") << std::vector<Feld::CompensationPoint> {}
                                   << QStringLiteral("the table holds no points");
    }

    // Sends one unfit table through all four entry points. The problem text stays the same and
    // only the prefix changes: the global LUT, the CH2 LUT, the store name Bench, or the channel
    // name Bench_CH2.
    void unfit_tables_are_refused_before_the_device()
    {
        QFETCH(std::vector<Feld::CompensationPoint>, points);
        QFETCH(QString, problem);
        const Feld::CompensationTable unfit(points, Feld::MHz(40.0), Feld::MHz(160.0), Feld::RFChannel(2));
        const CompensationTransfer transfer(_session, kStepTimeout);

        QCOMPARE(
            raised_by([&] { transfer.download_global(unfit); }), QStringLiteral("Refused the global LUT: ") + problem);
        // The fit table of channel 1 comes along so that a check made table by table, between
        // sends, would show up in the journal.
        QCOMPARE(raised_by([&] {
            transfer.download_channels({ { 1, table(1) }, { 2, unfit } });
        }),
            QStringLiteral("Refused the CH2 LUT: ") + problem);
        QCOMPARE(raised_by([&] { transfer.store_global(unfit, QStringLiteral("Bench")); }),
            QStringLiteral("Refused the Bench: ") + problem);
        QCOMPARE(raised_by([&] {
            transfer.store_channels({ { 1, table(1) }, { 2, unfit } }, QStringLiteral("Bench"));
        }),
            QStringLiteral("Refused the Bench_CH2: ") + problem);
        // A LUT goes whole or not at all: not even the fit table of channel 1 reached the device.
        QCOMPARE(journal_calls(kPort), QStringList());
        QCOMPARE(stored_names(kPort), QStringList());
    }

    // The failure's plain words name the device's own code for a download error.
    void download_error_in_plain_words_data()
    {
        // The kind follows what the device may be left with: a refusal is DeviceRefused, while a
        // lost link or a cancellation, which may leave part of the table there, is
        // TransferAborted.
        QTest::addColumn<int>("code");
        QTest::addColumn<FailureKind>("kind");
        QTest::addColumn<QString>("words");
        QTest::newRow("rejected") << int(Feld::DownloadError::REJECTED) << FailureKind::DeviceRefused
                                  << QStringLiteral(
                                         "The device rejected the CH1 LUT (REJECTED); nothing of it was verified.");
        QTest::newRow("link lost") << int(Feld::DownloadError::LINK_LOST) << FailureKind::TransferAborted
                                   << QStringLiteral(
                                          "The link to the system was lost during the download of the CH1 LUT "
                                          "(LINK_LOST); the device may hold part of it, not verified.");
        QTest::newRow("cancelled") << int(Feld::DownloadError::CANCELLED) << FailureKind::TransferAborted
                                   << QStringLiteral(
                                          "The download of the CH1 LUT was cancelled (CANCELLED); the device "
                                          "may hold part of it, not verified.");
        // A code without a name falls back to its number in the text and counts as a refusal.
        QTest::newRow("a code of no name")
            << 9 << FailureKind::DeviceRefused
            << QStringLiteral("The device refused the CH1 LUT (error 9); nothing of it was verified.");
    }

    void download_error_in_plain_words()
    {
        QFETCH(int, code);
        QFETCH(FailureKind, kind);
        QFETCH(QString, words);
        FaultRule fault = send("CompensationTableDownload.StartDownload", Events::DOWNLOAD_ERROR, EventSpec::Form::INT);
        // Puts the device code into the event's integer payload, which send() does not set.
        fault.event.i1 = code;
        Feld::Sim::AddFault(fault);
        const CompensationTransfer transfer(_session, kStepTimeout);

        // Stays empty if the download completes. An exception of another type is not caught here
        // and fails the test by itself.
        std::optional<Failure> failure;
        try {
            transfer.download_table(table(1), QStringLiteral("CH1 LUT"));
        } catch (const DeviceFailure& raised) {
            failure = raised.failure();
        }
        // Returns from the test when nothing was caught, before the lines below dereference the
        // optional.
        QVERIFY(failure);
        QCOMPARE(failure->kind, kind);
        QCOMPARE(failure->words, words);
        QCOMPARE(failure->phase, QStringLiteral("download"));
    }

    // The switch is told once, before the first table, with what it raised; a LUT refused before
    // the device never sends it.
    void switch_outcome_is_told_data()
    {
        // An empty optional in the list means the switch was taken and a text is what it raised,
        // while an empty list means the callback never ran. Comparing whole lists also catches a
        // second call.
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<bool>("fit");
        QTest::addColumn<QList<std::optional<QString>>>("told");
        QTest::newRow("taken") << Setup([] {}) << true << QList<std::optional<QString>> { std::nullopt };
        QTest::newRow("raised") << Setup([] {
            Feld::Sim::AddFault(raise_fault("EnableImagePathCompensation", "switch stuck"));
        }) << true << QList<std::optional<QString>> { QStringLiteral("switch stuck") };
        // Channel 3 gets a table without points, so the whole LUT is turned down although channel
        // 1 is fit.
        QTest::newRow("LUT refused first") << Setup([] {}) << false << QList<std::optional<QString>> {};
    }

    void switch_outcome_is_told()
    {
        QFETCH(Setup, setup);
        QFETCH(bool, fit);
        QFETCH(QList<std::optional<QString>>, told);
        setup();
        QList<std::optional<QString>> heard;
        // The last argument receives the switch's outcome, and each call appends one entry to
        // heard.
        const CompensationTransfer transfer(_session, kStepTimeout, { kSlice, {}, {} }, {},
            [&heard](const std::optional<QString>& raised) { heard << raised; });
        const Feld::CompensationTable unfit(
            std::vector<Feld::CompensationPoint> {}, Feld::MHz(40.0), Feld::MHz(160.0), Feld::RFChannel(3));

        // The raised text is dropped on purpose: the refused row does raise, but only what the
        // callback heard matters here.
        raised_by([&] { transfer.download_channels({ { 1, table(1) }, { 3, fit ? table(3) : unfit } }); });
        QCOMPARE(heard, told);
    }

    // The tables are fit, so the text can only come from the absent device. Downloads and stores
    // both raise it, and nothing reaches the simulator although init() has connected another
    // session there.
    void trial_mode()
    {
        const CompensationTransfer transfer(trial_session(), kStepTimeout);
        const QString no_device = QStringLiteral("No device connected (trial mode).");

        QCOMPARE(raised_by([&] { transfer.download_global(table(0)); }), no_device);
        QCOMPARE(raised_by([&] { transfer.download_channels({ { 2, table(2) } }); }), no_device);
        QCOMPARE(raised_by([&] { transfer.store_global(table(0), QStringLiteral("Bench")); }), no_device);
        QCOMPARE(journal_calls(kPort), QStringList());
    }

private:
    // Made anew by init() and handed to each transfer except the trial one; cleanup() lets go of
    // it after the test's local transfer is gone.
    std::shared_ptr<DeviceSession> _session;
};

// Starts a QCoreApplication, so the tests run without a display. The class has Q_OBJECT in a
// source file, which is why its moc output is included below.
QTEST_GUILESS_MAIN(TestCompensationTransfer)
#include "tst_compensationtransfer.moc"
