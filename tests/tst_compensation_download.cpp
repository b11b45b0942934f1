// SPDX-License-Identifier: GPL-3.0-or-later
// The Compensation tab's device actions against the simulator: downloads with verification and
// stores, as the journal shows what was sent; failures, time-outs, and what happens when the
// operator presses again or closes the window while a download waits.

#include "CompensationJournal.h"
#include "LutFiles.h"
#include "RecordingPrompts.h"
#include "SessionRig.h"
#include "SimWorld.h"
#include "device/DeviceState.h"
#include "device/StatusTexts.h"
#include "ui/CompensationWidget.h"
#include "ui/MainWindow.h"
#include "ui/PlotCanvas.h"

#include <feld/Events.h>
#include <feld/Image.h>
#include <feld/SignalPath.h>
#include <feld/System.h>
#include <feld/sim/Simulator.h>

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Runs the Compensation tab's download and store against one simulated system and compares the
// journal of library calls with lists built by table_calls. Each row gets a reset world and a new
// session; load then puts a LUT into the tab and empties the journal, a fault rule may be planted,
// and a click or direct call starts the action. That call returns only when the action has ended,
// while events are still handled on the same thread. So whatever must happen during a wait, such
// as a second press, a close or a deletion, is queued beforehand on a timer.
const std::string kPort = "SIM0";

// The fifth value is the number of points in a table and the list names the channels that get one.
// This shape therefore gives two tables of 3 points, for CH1 and CH3.
const LutShape kChannels1And3 { false, 4, 40, 160, 3, { 1, 3 } };
// A global shape lists no channels: its single table shows in the journal as ALL and fills the
// slots of all four channels.
const LutShape kGlobal { true, 4, 20, 200, 3, {} };

// Tells table_calls where one table's calls stop. AfterDownload leaves out the verify step, and
// VerifyError adds the reading of the error after it.
enum class Ends { Verified, AfterDownload, AfterVerify, VerifyError };

// Builds the calls expected for one table, where channel 0 means the global one. For example,
// table_calls(3, Ends::VerifyError) gives "CompensationTableDownload(CH3, 3 points)", the calls of
// the StartDownload step, those of the StartVerify step and last the GetVerifyError() call on the
// CH3 object.
QStringList table_calls(int channel, Ends ends, int points = 3)
{
    QStringList calls { QStringLiteral("CompensationTableDownload(%1, %2 points)")
                            .arg(channel == 0 ? QStringLiteral("ALL") : QStringLiteral("CH%1").arg(channel))
                            .arg(points) };
    calls << step_calls(channel, QStringLiteral("StartDownload"));
    if (ends == Ends::AfterDownload)
        return calls;
    calls << step_calls(channel, QStringLiteral("StartVerify"));
    if (ends == Ends::VerifyError)
        calls << object(channel) + QStringLiteral(".GetVerifyError()");
    return calls;
}

// Expected once per download, ahead of the first table, however many tables follow. A store does
// not send it.
const QString kSwitch = QStringLiteral("EnableImagePathCompensation(ACTIVE, ACTIVE)");

// Without a channel the rule's channel stays unset; rows that must hit one table of several pass
// its number.
Feld::Sim::FaultRule rule(const std::string& op, Feld::Sim::FaultAction action, std::optional<int> channel = {})
{
    Feld::Sim::FaultRule r;
    r.op = op;
    r.action = action;
    r.channel = channel;
    return r;
}

// Makes the named call answer with a chosen event. The form says which value the event carries:
// the INT row fills i1, the DOUBLE row fills d, and with NONE both stay at 0.
Feld::Sim::FaultRule send_event(const std::string& op, int channel, int code,
    Feld::Sim::EventSpec::Form form = Feld::Sim::EventSpec::Form::NONE, int i1 = 0, double d = 0)
{
    Feld::Sim::FaultRule r = rule(op, Feld::Sim::FaultAction::SEND_EVENT, channel);
    r.event.code = code;
    r.event.form = form;
    r.event.i1 = i1;
    r.event.d = d;
    return r;
}

// Matching on the start of the line keeps both the making of a table object and the calls on it,
// and drops the switch and the calls that connecting or closing adds.
QStringList compensation_calls()
{
    QStringList calls;
    for (const QString& call : journal_calls(kPort))
        if (call.startsWith(QLatin1String("CompensationTableDownload")))
            calls << call;
    return calls;
}

using Setup = std::function<void()>;

} // namespace

// These stand at global scope, as the macro requires, and let the data columns carry the types.
// The alias Setup gives the function type a plain name for this.
Q_DECLARE_METATYPE(LutShape)
Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(Feld::Sim::FaultAction)

class TestCompensationDownload : public QObject {
    Q_OBJECT

private:
    // One folder serves all rows; load writes its table under the same name each time.
    QTemporaryDir _dir;
    std::shared_ptr<DeviceSession> _session;

    /// Loads `shape` into `tab` and clears the journal, so that it holds only the action.
    void load(CompensationWidget& tab, RecordingPrompts& prompts, const LutShape& shape)
    {
        // The prompts answer the tab's file dialog with this path, so load_lut takes its usual way
        // without an operator.
        prompts.file_answer = write_lut(_dir, QStringLiteral("table.lut"), shape);
        tab.load_lut();
        QVERIFY(tab.loaded_lut());
        prompts.messages.clear();
        Feld::Sim::ClearJournal();
    }

    // Requires exactly one box. The pattern must match the whole text, so callers escape literal
    // wording; otherwise the dots and brackets in it would act as pattern signs.
    static void verify_one_box(const RecordingPrompts& prompts, Prompts::Level level, QWidget* parent,
        const QString& title, const QString& text_pattern)
    {
        QCOMPARE(prompts.messages.size(), 1);
        const RecordingPrompts::Message& box = prompts.messages.front();
        QCOMPARE(box.level, level);
        QVERIFY(box.parent == parent);
        QCOMPARE(box.title, title);
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(text_pattern)).match(box.text).hasMatch(),
            qPrintable(box.text));
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(_dir.isValid()); }

    void init()
    {
        // The reset comes before the connection, so that the session is opened on the new SIM0.
        reset_world({ fast_system(kPort) });
        _session = connected_session();
    }

    void cleanup()
    {
        // Faults go before the session, so that calls made while the session is let go do not meet
        // a planted failure.
        Feld::Sim::ClearFaults();
        _session.reset();
    }

    // Each row gives the fault to plant, the complete journal expected, the channels whose slots
    // hold a table afterwards, and the box. The slots are checked apart from the result, since a
    // table can be on the device although its verification failed.
    void download_data()
    {
        QTest::addColumn<LutShape>("shape");
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QList<int>>("filled");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("text"); // a pattern, matched whole
        // A failure box's informative text, after the failure's words: what is left on the device.
        QTest::addColumn<QString>("left");
        // The left texts are put together from these parts in a fixed order: what was verified,
        // then a table sent but not confirmed, then the switch.
        const QString none_verified = QStringLiteral("No table was downloaded and verified before the failure.\n");
        const QString ch1_verified = QStringLiteral("Downloaded and verified before the failure: CH1 LUT.\n");
        const QString ch3_unconfirmed
            = QStringLiteral("The CH3 LUT was downloaded, but its read-back was not confirmed.\n");
        const QString switch_sent = QStringLiteral("The compensation switch was sent before the first table.");

        using A = Feld::Sim::FaultAction;
        using E = Feld::CompensationEvents::Code;
        const Setup none = [] {};
        const QString verify_op = QStringLiteral("CompensationTableDownload.StartVerify");

        // CH1 goes through download and verification before CH3 is even made, so a failure at CH3
        // leaves CH1 complete.
        QTest::newRow("CH1 and CH3 downloaded and verified")
            << kChannels1And3 << none
            << (QStringList { kSwitch } + table_calls(1, Ends::Verified) + table_calls(3, Ends::Verified))
            << QList<int> { 1, 3 } << true
            << QRegularExpression::escape("Per-channel LUT downloaded and verified successfully: CH1, CH3")
            << QString();
        QTest::newRow("global downloaded and verified")
            << kGlobal << none << (QStringList { kSwitch } + table_calls(0, Ends::Verified))
            << QList<int> { 1, 2, 3, 4 } << true
            << QRegularExpression::escape("Global LUT downloaded and verified successfully.") << QString();
        // Only the event is forged; the CH3 table itself arrives intact. The box therefore says
        // error=0, the count read back through GetVerifyError, and not the 0.5 that the event
        // carries. Slot 3 is filled, yet the table is reported as unconfirmed.
        QTest::newRow("CH3 verification fails")
            << kChannels1And3 << Setup([] {
                   Feld::Sim::AddFault(send_event("CompensationTableDownload.StartVerify", 3, E::VERIFY_FAIL,
                       Feld::Sim::EventSpec::Form::DOUBLE, 0, 0.5));
               })
            << (QStringList { kSwitch } + table_calls(1, Ends::Verified) + table_calls(3, Ends::VerifyError))
            << QList<int> { 1, 3 } << false
            << QRegularExpression::escape("Verify failed for CH3 LUT: verify_fail (error=0)")
            << ch1_verified + ch3_unconfirmed + switch_sent;
        // Every bit sent or read back risks a flip: CH3 reads back differently for real, and the
        // device counts the points that differ. CH1's verification is made to pass.
        QTest::newRow("CH3 verification fails on link errors")
            << kChannels1And3 << Setup([] {
                   // The properties are read, changed in one value and set back, so the others
                   // stay as they were. With 3 points in the table, the number that differ can be
                   // 1, 2 or 3, hence [1-3] in the pattern.
                   Feld::Sim::Device device(kPort);
                   Feld::Sim::DeviceProperties properties = device.Properties();
                   properties.bit_error_rate = 0.01;
                   device.SetProperties(properties);
                   Feld::Sim::AddFault(send_event("CompensationTableDownload.StartVerify", 1, E::VERIFY_SUCCESS));
               })
            << (QStringList { kSwitch } + table_calls(1, Ends::Verified) + table_calls(3, Ends::VerifyError))
            << QList<int> { 1, 3 } << false
            << QStringLiteral("Verify failed for CH3 LUT: verify_fail \\(error=[1-3]\\)")
            << ch1_verified + ch3_unconfirmed + switch_sent;
        // The box names the event and not the rejection code it carries. The verify step is not
        // started and no slot is filled.
        QTest::newRow("global download error, no verification")
            << kGlobal << Setup([] {
                   Feld::Sim::AddFault(send_event("CompensationTableDownload.StartDownload", 0, E::DOWNLOAD_ERROR,
                       Feld::Sim::EventSpec::Form::INT, Feld::DownloadError::REJECTED));
               })
            << (QStringList { kSwitch } + table_calls(0, Ends::AfterDownload)) << QList<int> {} << false
            << QRegularExpression::escape("Download failed for global LUT: download_error")
            << none_verified + switch_sent;
        // Success of the wrong phase counts as a failure: the download step does not take a
        // verification event as its own result, and the box shows that event's name.
        QTest::newRow("verification event first in the download phase")
            << kGlobal << Setup([] {
                   Feld::Sim::AddFault(send_event("CompensationTableDownload.StartDownload", 0, E::VERIFY_SUCCESS));
               })
            << (QStringList { kSwitch } + table_calls(0, Ends::AfterDownload)) << QList<int> {} << false
            << QRegularExpression::escape("Download failed for global LUT: verify_success")
            << none_verified + switch_sent;
        // The calls of the StartDownload step are the same as when it starts properly, and CH3 is
        // not tried after CH1 fails.
        QTest::newRow("StartDownload false for CH1")
            << kChannels1And3
            << Setup([] { Feld::Sim::AddFault(rule("CompensationTableDownload.StartDownload", A::RETURN_FALSE, 1)); })
            << (QStringList { kSwitch } + table_calls(1, Ends::AfterDownload)) << QList<int> {} << false
            << QRegularExpression::escape("StartDownload returned False for CH1 LUT") << none_verified + switch_sent;
        // The journal looks like that of a verified table: a refused start is no verify error, so
        // GetVerifyError is not called. CH3 is already in its slot, which is why it is listed as
        // unconfirmed.
        QTest::newRow("StartVerify false for CH3")
            << kChannels1And3
            << Setup([verify_op] { Feld::Sim::AddFault(rule(verify_op.toStdString(), A::RETURN_FALSE, 3)); })
            << (QStringList { kSwitch } + table_calls(1, Ends::Verified) + table_calls(3, Ends::Verified))
            << QList<int> { 1, 3 } << false << QRegularExpression::escape("StartVerify returned False for CH3 LUT")
            << ch1_verified + ch3_unconfirmed + switch_sent;
        // The attempt to make the CH3 object is in the journal, but no step follows it. CH3 never
        // reached the device, so the text left has no sentence about its read-back.
        QTest::newRow("library error making the CH3 download")
            << kChannels1And3 << Setup([] {
                   Feld::Sim::FaultRule r = raise_fault("CompensationTableDownload", "table memory busy");
                   r.channel = 3;
                   Feld::Sim::AddFault(r);
               })
            << (QStringList { kSwitch } + table_calls(1, Ends::Verified)
                   + QStringList { QStringLiteral("CompensationTableDownload(CH3, 3 points)") })
            << QList<int> { 1 } << false << QStringLiteral("table memory busy") << ch1_verified + switch_sent;
        // A raised switch does not stop the download, and the success box says nothing of it.
        QTest::newRow("compensation switch fails silently")
            << kGlobal << Setup([] { Feld::Sim::AddFault(raise_fault("EnableImagePathCompensation", "switch stuck")); })
            << (QStringList { kSwitch } + table_calls(0, Ends::Verified)) << QList<int> { 1, 2, 3, 4 } << true
            << QRegularExpression::escape("Global LUT downloaded and verified successfully.") << QString();
        // The same raised switch does come to light once a later step fails: the closing sentence
        // then adds "and raised" with the library's words.
        QTest::newRow("compensation switch raised, then CH1 does not start")
            << kChannels1And3 << Setup([] {
                   Feld::Sim::AddFault(raise_fault("EnableImagePathCompensation", "switch stuck"));
                   Feld::Sim::AddFault(rule("CompensationTableDownload.StartDownload", A::RETURN_FALSE, 1));
               })
            << (QStringList { kSwitch } + table_calls(1, Ends::AfterDownload)) << QList<int> {} << false
            << QRegularExpression::escape("StartDownload returned False for CH1 LUT")
            << none_verified
                + QStringLiteral("The compensation switch was sent before the first table and raised: switch stuck");
        // The rule starts at the first unsubscription and goes on after it, so both the download
        // step and the verify step meet it. Calls, slots and box must still equal those of a run
        // without faults.
        QTest::newRow("failed unsubscriptions are passed over")
            << kGlobal << Setup([] {
                   Feld::Sim::FaultRule r = raise_fault("CompensationTableDownloadEventUnsubscribe", "not subscribed");
                   r.occurrence = 1;
                   r.and_after = true;
                   Feld::Sim::AddFault(r);
               })
            << (QStringList { kSwitch } + table_calls(0, Ends::Verified)) << QList<int> { 1, 2, 3, 4 } << true
            << QRegularExpression::escape("Global LUT downloaded and verified successfully.") << QString();
    }

    void download()
    {
        QFETCH(LutShape, shape);
        QFETCH(Setup, setup);
        QFETCH(QStringList, calls);
        QFETCH(QList<int>, filled);
        QFETCH(bool, success);
        QFETCH(QString, text);
        QFETCH(QString, left);

        RecordingPrompts prompts;
        CompensationWidget tab(_session, prompts);
        load(tab, prompts, shape);
        // Faults are planted after the load, so they meet only the action. The journal is then
        // emptied again, because a setup may itself talk to the device, as the link error row
        // does.
        setup();
        Feld::Sim::ClearJournal();

        tab.btn_download->click();

        // The whole journal is compared, in order, so an additional or misplaced call fails as
        // well as a missing one.
        QCOMPARE(journal_calls(kPort), calls);
        QCOMPARE(filled_slots(kPort), filled);
        if (success)
            verify_one_box(prompts, Prompts::Level::Information, &tab, QStringLiteral("Download complete"), text);
        else {
            // Failure boxes have no parent widget, while the success box belongs to the tab.
            verify_one_box(prompts, Prompts::Level::Critical, nullptr, QStringLiteral("Error"), text);
            const QString informative = prompts.messages.front().informative;
            // What is left on the device forms the end of the informative text, set off by a blank
            // line from the explanation before it.
            QVERIFY2(informative.endsWith(QStringLiteral("\n\n") + left), qPrintable(informative));
            // The words come first, whole: the device's own text is not what the operator reads.
            QVERIFY(!informative.startsWith(QStringLiteral("\n")));
        }
        QVERIFY(!tab.busy());
        // The loaded state is what it was.
        QCOMPARE(tab.is_global_lut(), shape.global);
        // A global LUT keeps no channel tables, so 0 is expected for it, and 2 for the CH1 and CH3
        // shape.
        QCOMPARE(tab.channel_tables().size(), std::size_t(shape.global ? 0 : shape.tables.size()));
        QVERIFY(tab.btn_download->isEnabled() && tab.btn_store->isEnabled());
    }

    void time_out_keeps_the_window_alive()
    {
        constexpr auto step_timeout = 600ms;
        RecordingPrompts prompts;
        CompensationWidget tab(_session, prompts, nullptr, step_timeout);
        tab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tab));
        load(tab, prompts, kGlobal);
        // The start succeeds but no event follows, so the wait can end only by its time-out.
        Feld::Sim::AddFault(rule("CompensationTableDownload.StartDownload", Feld::Sim::FaultAction::NO_EVENT));

        // A timer on this thread asks for repaints; both go on while the download waits.
        int ticks = 0;
        int paints = 0;
        // Counts the paint events that reach the tab and returns false, so that the tab still
        // paints itself.
        struct PaintCounter : QObject {
            int& count;
            explicit PaintCounter(int& c)
                : count(c)
            {
            }
            bool eventFilter(QObject*, QEvent* event) override
            {
                if (event->type() == QEvent::Paint)
                    ++count;
                return false;
            }
        } counter(paints);
        tab.installEventFilter(&counter);
        QTimer timer;
        timer.setInterval(20);
        // The update only asks for a repaint, and the paint arrives when events are handled. Ticks
        // and paints above zero thus show that the wait serves both timers and repaints.
        connect(&timer, &QTimer::timeout, &tab, [&] {
            ++ticks;
            tab.update();
        });
        timer.start();
        QElapsedTimer elapsed;
        elapsed.start();

        tab.download_loaded_lut();

        const qint64 waited = elapsed.elapsed();
        timer.stop();
        // Only the lower bound is checked: the step must not give up before its 600 ms, while a
        // slow machine may take longer.
        QVERIFY2(waited >= std::chrono::milliseconds(step_timeout).count(), qPrintable(QString::number(waited)));
        verify_one_box(prompts, Prompts::Level::Critical, nullptr, QStringLiteral("Error"),
            QRegularExpression::escape("Timed out waiting for download global LUT result"));
        // After the time-out the download step's calls are complete and no verification is
        // started.
        QCOMPARE(journal_calls(kPort), QStringList { kSwitch } + table_calls(0, Ends::AfterDownload));
        QVERIFY(ticks > 0);
        QVERIFY(paints > 0);
    }

    // Input that floods in faster than it is handled (each wheel notch on a plot brings two more,
    // as a busy window-system queue does) cannot stretch the wait: each pass between slices
    // handles a bounded share, the seconds shown advance, and the step times out as ever.
    void time_out_holds_under_a_flood_of_input()
    {
        // Two seconds leave room for the shown count to reach 1 s before the step ends, which the
        // last check looks for.
        constexpr auto step_timeout = 2000ms;
        constexpr auto cost = 2ms; // each notch's handling takes at least this long
        RecordingPrompts prompts;
        CompensationWidget tab(_session, prompts, nullptr, step_timeout);
        tab.resize(800, 600);
        tab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tab));
        load(tab, prompts, kGlobal);
        Feld::Sim::AddFault(rule("CompensationTableDownload.StartDownload", Feld::Sim::FaultAction::NO_EVENT));

        PlotCanvas* canvas = plot_canvas(tab.amp_canvas);
        // Makes a new event at each call, because postEvent takes ownership and the event is
        // deleted after delivery.
        const auto notch = [canvas] {
            const QPointF at = QRectF(canvas->axisRect()->rect()).center();
            return new QWheelEvent(at, canvas->mapToGlobal(at), QPoint(), QPoint(0, 0), Qt::NoButton, Qt::NoModifier,
                Qt::NoScrollPhase, false);
        };
        struct Flood : QObject {
            std::function<void()> on_notch;
            bool eventFilter(QObject*, QEvent* event) override
            {
                // The callback runs before the canvas sees the notch, and returning false below
                // lets the canvas handle it too.
                if (event->type() == QEvent::Wheel && on_notch)
                    on_notch();
                return false;
            }
        } flood;
        int handled = 0;
        int in_pass = 0;
        int most_in_a_pass = 0;
        // Every notch handled takes one event off the queue and puts two on, so the backlog keeps
        // growing: starting from one notch, 11 are waiting after 10 have been handled. Handling
        // until the queue is empty would never end.
        flood.on_notch = [&] {
            ++handled;
            ++in_pass;
            std::this_thread::sleep_for(cost);
            QCoreApplication::postEvent(canvas, notch());
            QCoreApplication::postEvent(canvas, notch());
        };
        canvas->installEventFilter(&flood);
        // The model is told the step's seconds before each pass between slices.
        QStringList status;
        // Each change of the model closes one count and opens the next, so most_in_a_pass holds
        // the largest number of notches handled between two updates.
        const int observer = _session->state().observe([&](const DeviceState& state) {
            status << StatusText::compensation(state.compensation);
            most_in_a_pass = std::max(most_in_a_pass, in_pass);
            in_pass = 0;
        });
        // The observer refers to locals of this test while the session outlives them, so it has to
        // be removed on every way out, a failed check included.
        const auto unobserve = qScopeGuard([&] { _session->state().unobserve(observer); });
        // This first notch starts the flood; the filter brings the rest.
        QCoreApplication::postEvent(canvas, notch());

        tab.download_loaded_lut();

        // The filter goes first and the waiting notches are then dropped, so none of the backlog
        // is handled during the checks or later.
        canvas->removeEventFilter(&flood);
        QCoreApplication::removePostedEvents(canvas, QEvent::Wheel);
        verify_one_box(prompts, Prompts::Level::Critical, nullptr, QStringLiteral("Error"),
            QRegularExpression::escape("Timed out waiting for download global LUT result"));
        QVERIFY(handled > 0);
        // The limit is 50 / 2 + 1 = 26: at 2 ms or more each, 25 notches use up 50 ms, and one
        // more may begin just before the time is over.
        QVERIFY2(most_in_a_pass <= 50ms / cost + 1, qPrintable(QString::number(most_in_a_pass)));
        QVERIFY2(status.contains(QStringLiteral("Compensation: download global LUT: 1 s of 2 s")),
            qPrintable(status.join(QLatin1Char('\n'))));
    }

    // Without a session a LUT can still be loaded, but download and store each end in the same
    // error box. The empty journal shows that neither made a library call.
    void trial_mode()
    {
        RecordingPrompts prompts;
        CompensationWidget tab(nullptr, prompts);
        load(tab, prompts, kChannels1And3);

        tab.download_loaded_lut();
        tab.store_loaded_lut();

        QCOMPARE(prompts.messages.size(), 2);
        for (const RecordingPrompts::Message& box : prompts.messages) {
            QCOMPARE(box.title, QStringLiteral("Error"));
            QCOMPARE(box.text, QStringLiteral("No device connected (trial mode)."));
        }
        QVERIFY(Feld::Sim::Journal().empty());
    }

    // Each row gives the typed name, the calls, the names stored and the box. An empty text
    // selects the failure branch of store, where an empty call list in turn means that the name
    // was refused before any call.
    void store_data()
    {
        QTest::addColumn<LutShape>("shape");
        QTest::addColumn<QString>("name");
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QString>("text"); // empty: the success box is not expected
        QTest::addColumn<QString>("left"); // a failure box's last line: what is left on the device
        const QString none_stored = QStringLiteral("No table was stored before the failure.");

        const Setup none = [] {};
        const QString base24(24, QLatin1Char('A'));

        // Each table is made and stored before the next is made, under the typed name plus its
        // channel. Neither the switch nor a download step is part of a store.
        QTest::newRow("CH1 and CH3 as LUT1")
            << kChannels1And3 << QStringLiteral("LUT1") << none
            << QStringList { QStringLiteral("CompensationTableDownload(CH1, 3 points)"),
                   QStringLiteral("CompensationTableDownload(CH1).Store(NON_DEFAULT, \"LUT1_CH1\")"),
                   QStringLiteral("CompensationTableDownload(CH3, 3 points)"),
                   QStringLiteral("CompensationTableDownload(CH3).Store(NON_DEFAULT, \"LUT1_CH3\")") }
            << QStringList { QStringLiteral("LUT1_CH1"), QStringLiteral("LUT1_CH3") }
            << QStringLiteral("Stored per-channel LUTs in device non-volatile memory as:\n- LUT1_CH1\n- LUT1_CH3")
            << QString();
        // Blanks and tabs around the name are cut off before it is checked, and a global table
        // takes the name without a channel ending.
        QTest::newRow("global, surrounding blanks dropped")
            << kGlobal << QStringLiteral("  Bench-2_a \t") << none
            << QStringList { QStringLiteral("CompensationTableDownload(ALL, 3 points)"),
                   QStringLiteral("CompensationTableDownload(ALL).Store(NON_DEFAULT, \"Bench-2_a\")") }
            << QStringList { QStringLiteral("Bench-2_a") }
            << QStringLiteral("Stored global LUT in device non-volatile memory as 'Bench-2_a'.") << QString();
        // The limit of 24 characters applies to the typed name alone: the ending "_CH9" adds 4, so
        // the stored names have 28 and must still be accepted.
        QTest::newRow("24-character base, 28-character names")
            << LutShape { false, 9, 40, 160, 2, { 1, 9 } } << base24 << none
            << QStringList { QStringLiteral("CompensationTableDownload(CH1, 2 points)"),
                   QStringLiteral("CompensationTableDownload(CH1).Store(NON_DEFAULT, \"%1_CH1\")").arg(base24),
                   QStringLiteral("CompensationTableDownload(CH9, 2 points)"),
                   QStringLiteral("CompensationTableDownload(CH9).Store(NON_DEFAULT, \"%1_CH9\")").arg(base24) }
            << QStringList { base24 + QStringLiteral("_CH1"), base24 + QStringLiteral("_CH9") }
            << QStringLiteral("Stored per-channel LUTs in device non-volatile memory as:\n- %1_CH1\n- %1_CH9")
                   .arg(base24)
            << QString();
        QTest::newRow("empty name") << kChannels1And3 << QString() << none << QStringList() << QStringList()
                                    << QString() << none_stored;
        // Only blanks: once they are cut off the name is empty and is refused like an empty one.
        QTest::newRow("blank name") << kGlobal << QStringLiteral("   ") << none << QStringList() << QStringList()
                                    << QString() << none_stored;
        // Blanks are dropped only at the ends; one inside the name makes it invalid.
        QTest::newRow("name with a blank inside")
            << kGlobal << QStringLiteral("LUT 1") << none << QStringList() << QStringList() << QString() << none_stored;
        // CH1 stays stored when CH3 fails, and the box must say so. The failed Store call is still
        // in the journal, though its name is not among those stored.
        QTest::newRow("store of CH3 fails")
            << kChannels1And3 << QStringLiteral("LUT1") << Setup([] {
                   Feld::Sim::FaultRule r = raise_fault("CompensationTableDownload.Store", "non-volatile memory full");
                   r.channel = 3;
                   Feld::Sim::AddFault(r);
               })
            << QStringList { QStringLiteral("CompensationTableDownload(CH1, 3 points)"),
                   QStringLiteral("CompensationTableDownload(CH1).Store(NON_DEFAULT, \"LUT1_CH1\")"),
                   QStringLiteral("CompensationTableDownload(CH3, 3 points)"),
                   QStringLiteral("CompensationTableDownload(CH3).Store(NON_DEFAULT, \"LUT1_CH3\")") }
            << QStringList { QStringLiteral("LUT1_CH1") } << QString()
            << QStringLiteral("Stored before the failure: LUT1_CH1.");
    }

    void store()
    {
        QFETCH(LutShape, shape);
        QFETCH(QString, name);
        QFETCH(Setup, setup);
        QFETCH(QStringList, calls);
        QFETCH(QStringList, stored);
        QFETCH(QString, text);
        QFETCH(QString, left);

        RecordingPrompts prompts;
        CompensationWidget tab(_session, prompts);
        load(tab, prompts, shape);
        // As a paste that bypassed the field's validator would leave it.
        tab.ed_store_name->setText(name);
        setup();
        // Emptied after the setup, so the comparison below sees only the store's own calls.
        Feld::Sim::ClearJournal();

        tab.btn_store->click();

        QCOMPARE(journal_calls(kPort), calls);
        QCOMPARE(stored_names(kPort), stored);
        if (!text.isEmpty()) {
            verify_one_box(
                prompts, Prompts::Level::Information, &tab, QStringLiteral("Stored"), QRegularExpression::escape(text));
        } else {
            QCOMPARE(prompts.messages.size(), 1);
            QCOMPARE(prompts.messages.front().title, QStringLiteral("Error"));
            QVERIFY(prompts.messages.front().parent == nullptr);
            // Without calls the name was refused, so the box gives the naming rule; otherwise the
            // library's error text is shown as it came.
            if (calls.isEmpty())
                QCOMPARE(prompts.messages.front().text,
                    QStringLiteral("Stored name must be 1-24 characters using only letters, numbers, '_' or '-'."));
            else
                QCOMPARE(prompts.messages.front().text, QStringLiteral("non-volatile memory full"));
            const QString informative = prompts.messages.front().informative;
            QVERIFY2(informative.endsWith(QStringLiteral("\n\n") + left), qPrintable(informative));
        }
    }

    // The rows give the button's label, because the tab does not exist yet when the data is made;
    // the test finds the button by that text.
    void second_press_during_a_wait_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("Download to device") << QStringLiteral("Download to device");
        QTest::newRow("Store to non-volatile memory") << QStringLiteral("Store to non-volatile memory");
        QTest::newRow("Load .lut") << QStringLiteral("Load .lut");
    }

    void second_press_during_a_wait()
    {
        QFETCH(QString, button);
        RecordingPrompts prompts;
        CompensationWidget tab(_session, prompts);
        load(tab, prompts, kChannels1And3);
        QPushButton* second = nullptr;
        for (QPushButton* candidate : { tab.btn_load, tab.btn_download, tab.btn_store })
            if (candidate->text() == button)
                second = candidate;
        QVERIFY(second);
        // CH1's download takes long enough for a second press to come in while it waits; the next
        // file dialog would load another LUT.
        Feld::Sim::FaultRule slow = rule("CompensationTableDownload.StartDownload", Feld::Sim::FaultAction::DELAY, 1);
        // CH1's download result comes after 400 ms and the press at 50 ms, so the press falls well
        // inside the wait.
        slow.delay = 400ms;
        Feld::Sim::AddFault(slow);
        // The file offered is a global LUT, so a load that got through would turn is_global_lut()
        // true and be caught at the end.
        prompts.file_answer = write_lut(_dir, QStringLiteral("other.lut"), kGlobal);
        const qsizetype dialogs = prompts.file_dialogs.size();
        bool pressed = false;
        // Runs inside the wait, on the same thread. A failed check in here leaves only the lambda,
        // so pressed stays false and the test fails on it afterwards.
        QTimer::singleShot(50, &tab, [&] {
            QVERIFY(tab.busy());
            second->click();
            pressed = true;
        });

        tab.btn_download->click();

        QVERIFY(pressed);
        // The journal is exactly that of one undisturbed download of both channels, so the second
        // press added no call.
        QCOMPARE(journal_calls(kPort),
            QStringList { kSwitch } + table_calls(1, Ends::Verified) + table_calls(3, Ends::Verified));
        QCOMPARE(prompts.file_dialogs.size(), dialogs);
        // The order matters: the Busy box appears during the wait, the completion box of the first
        // action after it.
        QCOMPARE(prompts.messages.size(), 2);
        QCOMPARE(prompts.messages[0].title, QStringLiteral("Busy"));
        QCOMPARE(prompts.messages[0].text,
            QStringLiteral("A compensation action is still running. Wait for it to finish, then try again."));
        QVERIFY(prompts.messages[0].parent == &tab);
        QCOMPARE(prompts.messages[1].title, QStringLiteral("Download complete"));
        QCOMPARE(
            prompts.messages[1].text, QStringLiteral("Per-channel LUT downloaded and verified successfully: CH1, CH3"));
        QVERIFY(!tab.is_global_lut());
        QCOMPARE(tab.channel_tables().size(), std::size_t(2));
        QVERIFY(!tab.busy());
    }

    void close_during_a_wait()
    {
        RecordingPrompts prompts;
        std::vector<FipImageRef> images { { QStringLiteral("img0"), Feld::Image("img0") } };
        MainWindow window(_session, images, prompts);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        CompensationWidget* tab = window.comp_widget;
        load(*tab, prompts, kChannels1And3);
        QSignalSpy aborted(tab, &CompensationWidget::aborted);
        Feld::Sim::FaultRule slow = rule("CompensationTableDownload.StartDownload", Feld::Sim::FaultAction::DELAY, 1);
        // The result would come only after 5 s, so at the close, 100 ms in, the download is still
        // waiting.
        slow.delay = 5s;
        Feld::Sim::AddFault(slow);
        bool close_accepted = true;
        QTimer::singleShot(100, tab, [&] {
            // The first close is refused while the action runs, but it does ask the action to
            // stop; the window closes by itself later on.
            close_accepted = window.close();
            // The window stays up, and the device connected, until the download has ended.
            QVERIFY(window.isVisible());
            QVERIFY(Feld::Sim::Device(kPort).Connected());
        });
        tab->btn_download->click();

        QVERIFY(!close_accepted);
        QVERIFY(!tab->busy());
        // Ended at the first slice after the close: no verification followed the download.
        QCOMPARE(compensation_calls(), table_calls(1, Ends::AfterDownload));
        // An action ended by a close shows neither a success nor an error box.
        QVERIFY2(prompts.messages.isEmpty(), qPrintable(prompts.messages.value(0).text));
        QCOMPARE(aborted.count(), 1);

        // The window goes down only once control is back in the event loop, so this polls instead
        // of checking once.
        QTRY_VERIFY(!window.isVisible());
        QVERIFY(!Feld::Sim::Device(kPort).Connected());
        const QStringList calls = journal_calls(kPort);
        // The disconnection must come after the last compensation call, or a table object would be
        // used on a closed connection.
        QVERIFY(calls.lastIndexOf(QStringLiteral("Disconnect()")) > calls.lastIndexOf(compensation_calls().last()));
        QVERIFY(prompts.messages.isEmpty());
    }

    // The step shows while its wait runs, and the field is empty again however the action ends.
    void status_during_a_wait_data()
    {
        QTest::addColumn<Feld::Sim::FaultAction>("action");
        QTest::addColumn<int>("step_timeout_ms");
        QTest::addColumn<bool>("abort");
        QTest::addColumn<QString>("during");

        const QString global_15s = QStringLiteral("Compensation: download global LUT: 0 s of 15 s");
        QTest::newRow("verified") << Feld::Sim::FaultAction::DELAY << 15000 << false << global_15s;
        // Seconds are shown whole and cut off, so a time-out of 1500 ms reads as "1 s".
        QTest::newRow("time-out") << Feld::Sim::FaultAction::NO_EVENT << 1500 << false
                                  << QStringLiteral("Compensation: download global LUT: 0 s of 1 s");
        QTest::newRow("aborted") << Feld::Sim::FaultAction::DELAY << 15000 << true << global_15s;
        // The step is shown before the start is tried, so even a refused start leaves its text
        // among those recorded.
        QTest::newRow("false start") << Feld::Sim::FaultAction::RETURN_FALSE << 15000 << false << global_15s;
    }

    void status_during_a_wait()
    {
        QFETCH(Feld::Sim::FaultAction, action);
        QFETCH(int, step_timeout_ms);
        QFETCH(bool, abort);
        QFETCH(QString, during);
        RecordingPrompts prompts;
        CompensationWidget tab(_session, prompts, nullptr, std::chrono::milliseconds(step_timeout_ms));
        load(tab, prompts, kGlobal);
        Feld::Sim::FaultRule fault = rule("CompensationTableDownload.StartDownload", action);
        // Set for every row, though only the DELAY rows depend on it.
        fault.delay = 400ms;
        Feld::Sim::AddFault(fault);
        // The session's model carries the step: every text it showed, in order (this thread only).
        QStringList status;
        const int observer = _session->state().observe(
            [&status](const DeviceState& state) { status << StatusText::compensation(state.compensation); });
        const auto unobserve = qScopeGuard([&] { _session->state().unobserve(observer); });
        QString seen_while_waiting;
        // At 100 ms the wait is still running in the DELAY rows (400 ms) and in the time-out row
        // (1500 ms), so the last text recorded is what the operator sees then.
        QTimer::singleShot(100, &tab, [&] {
            seen_while_waiting = status.isEmpty() ? QString() : status.last();
            if (abort)
                tab.abort_action();
        });

        tab.btn_download->click();

        // Empty texts are left out, so that first() is the first step text and not a cleared
        // field.
        status.removeAll(QString());
        QVERIFY(!status.isEmpty());
        QCOMPARE(status.first(), during);
        // A refused start ends the action before the timer is due, so nothing can have been seen
        // during a wait.
        if (action != Feld::Sim::FaultAction::RETURN_FALSE)
            QCOMPARE(seen_while_waiting, during);
        QVERIFY(!_session->state().snapshot().compensation);
        QVERIFY(!tab.busy());
    }

    // The tab is deleted while its own download_loaded_lut is still waiting further up the stack.
    // That call must then return without using the object again, show no box and go on to no
    // verification.
    void tab_deleted_during_a_wait()
    {
        RecordingPrompts prompts;
        QPointer<CompensationWidget> tab = new CompensationWidget(_session, prompts);
        load(*tab, prompts, kGlobal);
        Feld::Sim::FaultRule slow = rule("CompensationTableDownload.StartDownload", Feld::Sim::FaultAction::DELAY);
        slow.delay = 5s;
        Feld::Sim::AddFault(slow);
        // The timer is not tied to the tab, and the QPointer turns null by itself when the tab is
        // deleted, which is what the check after the call reads.
        QTimer::singleShot(100, [&] { delete tab.data(); });

        tab->download_loaded_lut();

        QVERIFY(tab.isNull());
        QVERIFY(prompts.messages.isEmpty());
        QCOMPARE(journal_calls(kPort), QStringList { kSwitch } + table_calls(0, Ends::AfterDownload));
    }
};

QTEST_MAIN(TestCompensationDownload)
#include "tst_compensation_download.moc"
