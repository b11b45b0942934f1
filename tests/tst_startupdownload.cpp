// SPDX-License-Identifier: GPL-3.0-or-later
// The start-up download of every image: log lines, progress, the outcome texts of each way it
// fails, the events of the other phase passed over, the unsubscriptions, the image table read at
// the end, Play's enabled state, and a close while it runs. Also the log form of event values.

#include "WindowRig.h"
#include "device/DeviceSession.h"
#include "device/DeviceState.h"
#include "device/EventArgs.h"
#include "ui/MainWindow.h"
#include "workers/DownloadAllWorker.h"

#include <feld/Events.h>
#include <feld/Image.h>
#include <feld/SignalPath.h>
#include <feld/System.h>
#include <feld/sim/Simulator.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QStringList>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QThread>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>

namespace {

using Feld::Sim::EventSpec;
using Feld::Sim::FaultAction;
using Feld::Sim::FaultRule;

// The window tests open a WindowRig on the simulated device, steer single device calls with fault
// rules and let the window's worker run. They then compare the window's log, label, bar and Play
// button with the simulator's journal of calls. A rule has to be added before the worker reaches
// the call it names, so rules are set before the download is started or waited for.
// ActivityListener serves where the state at the moment of a log line matters, and not just the
// state at the end. The last test formats event values without any window. The names here stand in
// subscription order, which the journal checks compare exactly.
const QStringList kDlEventNames = { "DOWNLOAD_FINISHED", "DOWNLOAD_ERROR", "DOWNLOAD_FAIL_MEMORY_FULL",
    "DOWNLOAD_FAIL_TRANSFER_ABORT", "VERIFY_SUCCESS", "VERIFY_FAIL" };

// Base of the other builders: `op` is the device call and `name` the image it applies to, so the
// same call for other images runs as usual. Text, event and delay keep their defaults until a
// caller sets them.
FaultRule rule(const std::string& op, const std::string& name, FaultAction action)
{
    FaultRule fault;
    fault.op = op;
    fault.name = name;
    fault.action = action;
    return fault;
}

// The text comes back unchanged in the log, after "[Startup] FAIL - ".
FaultRule raise_on(const std::string& op, const std::string& name, const std::string& text)
{
    FaultRule fault = rule(op, name, FaultAction::RAISE);
    fault.text = text;
    return fault;
}

// The event takes the place of the one the call would normally lead to; it does not come in
// addition. The rows with an event of the wrong phase depend on this.
FaultRule send(const std::string& op, const std::string& name, EventSpec event)
{
    FaultRule fault = rule(op, name, FaultAction::SEND_EVENT);
    fault.event = std::move(event);
    return fault;
}

// The form decides which values are sent: INT with 3 is logged as (3,), INT_INT with 4096 and 128
// as (4096, 128). For INT_BYTES the second number is not part of the event, so callers pass 0.
EventSpec event_of(int code, EventSpec::Form form, int i1 = 0, int i2 = 0, std::vector<std::uint8_t> bytes = {})
{
    EventSpec event;
    event.code = code;
    event.form = form;
    event.i1 = i1;
    event.i2 = i2;
    event.bytes = std::move(bytes);
    return event;
}

// Keeps only the lines with these two tags, so other entries in the window's log do not disturb
// the exact comparisons.
QStringList startup_lines(const WindowRig& rig)
{
    return window_log(*rig.window, { QStringLiteral("[Startup]"), QStringLiteral("[DL]") });
}

// The six journal entries expected when the worker lets go of an image, in the same order as the
// subscriptions.
QStringList unsubscriptions(const QString& image)
{
    QStringList calls;
    for (const QString& code : kDlEventNames)
        calls << QStringLiteral("ImageDownload(\"%1\").ImageDownloadEventUnsubscribe(%2)").arg(image, code);
    return calls;
}

// Hands each activity-log line to `listener` while it lives, on the GUI thread, at the moment the
// window adds the line.
class ActivityListener {
public:
    // Installs a process-wide message handler and remembers the one before it. Only one listener
    // can live at a time, since a second would replace the first one's function.
    explicit ActivityListener(std::function<void(const QString&)> listener)
    {
        s_listener = std::move(listener);
        _previous = qInstallMessageHandler(&ActivityListener::_handle);
        s_previous = _previous;
    }
    // The earlier handler goes back first, so new messages no longer arrive here when the function
    // is dropped. That function may refer to locals of the test, so it must not stay behind.
    ~ActivityListener()
    {
        qInstallMessageHandler(_previous);
        s_listener = nullptr;
    }
    // A copy would put the old handler back and drop the listener while the original was still in
    // use.
    ActivityListener(const ActivityListener&) = delete;
    ActivityListener& operator=(const ActivityListener&) = delete;

private:
    // Runs within the logging call itself, which is why a listener sees the window exactly as it
    // is at that line. Messages of other categories skip the listener, and every message is passed
    // on to the earlier handler.
    static void _handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (s_listener && context.category && qstrcmp(context.category, "ardley.activity") == 0)
            s_listener(text);
        if (s_previous)
            s_previous(type, context, text);
    }

    // Static because Qt takes a plain function pointer as handler, which cannot carry an object.
    inline static std::function<void(const QString&)> s_listener;
    inline static QtMessageHandler s_previous = nullptr;
    QtMessageHandler _previous = nullptr;
};

// The prefix includes the closing quote and bracket, so "img1" does not also pick up the calls of
// "img10". Journal order is kept.
QStringList calls_on(const QString& image)
{
    QStringList calls;
    const QString prefix = QStringLiteral("ImageDownload(\"%1\")").arg(image);
    for (const QString& call : journal_calls("SIM0"))
        if (call.startsWith(prefix))
            calls << call;
    return calls;
}

} // namespace

// Lets both types be used as test columns; the declarations have to stand at global scope.
Q_DECLARE_METATYPE(FaultRule)
Q_DECLARE_METATYPE(std::vector<EventArg>)

class TestStartupDownload : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { reset_world({ fast_system("SIM0") }); }
    // Also drops rules that no call has used up, and does so after a failed check too.
    void cleanup() { Feld::Sim::ClearFaults(); }

    // Follows one image from start to end: three log lines, three labels, and the full list of
    // device calls for it.
    void one_image_succeeds()
    {
        WindowRig rig({ "ramp" });
        // Holds the worker at its first call so that the test can listen before any report.
        FaultRule hold = rule("ImageDownload", "ramp", FaultAction::DELAY);
        hold.delay = std::chrono::milliseconds(300);
        Feld::Sim::AddFault(hold);

        rig.window->start_startup_download();
        // Read before any event is handled, so this is the label that the start itself sets.
        QStringList labels { rig.window->lbl_dl->text() };
        // The label as the outcome is logged: the last progress, shown before it.
        const ActivityListener listener([&](const QString& line) {
            // At this moment the label still shows the last progress; after the wait below it
            // would already be the closing text.
            if (line.startsWith(QLatin1String("[Startup] OK")))
                labels << rig.window->lbl_dl->text();
        });
        // Holds because the worker is still in its delayed first call, and no report could have
        // been handled yet anyway.
        QCOMPARE(rig.window->pbar_dl->value(), 0);
        QVERIFY(rig.window->dl_worker());

        QVERIFY(rig.wait_for_download());
        labels << rig.window->lbl_dl->text();

        QCOMPARE(startup_lines(rig),
            QStringList({ "[Startup] Downloading all images to device...", "[DL] 1/1 Download+Verify: ramp",
                "[Startup] OK - All images downloaded+verified." }));
        QCOMPARE(labels,
            QStringList({ "Downloading all images (download+verify each)...", "Downloaded 1/1",
                "Startup download complete. Ready to play." }));
        QCOMPARE(rig.window->pbar_dl->maximum(), 1);
        QCOMPARE(rig.window->pbar_dl->value(), 1);
        QVERIFY(rig.window->btn_play->isEnabled());
        QVERIFY(rig.window->image_table_map()->contains("ramp"));
        // The worker and its thread are gone by the time the wait returns; a thread left running
        // would be counted as stray.
        QVERIFY(!rig.window->dl_worker());
        QCOMPARE(rig.window->stray_threads(), 0);
        // Subscribed to all six codes in order, started both steps, unsubscribed in order.
        QStringList expected { "ImageDownload(\"ramp\")" };
        // All subscriptions come before StartDownload, so no event of the transfer can arrive
        // before there is a handler for it.
        for (const QString& code : kDlEventNames)
            expected << QStringLiteral("ImageDownload(\"ramp\").ImageDownloadEventSubscribe(%1)").arg(code);
        expected << "ImageDownload(\"ramp\").StartDownload()"
                 << "ImageDownload(\"ramp\").StartVerify()";
        expected << unsubscriptions("ramp");
        QCOMPARE(calls_on("ramp"), expected);
        // Downloads only add to the table; the table is never erased.
        QVERIFY(!journal_calls("SIM0").join('\n').contains(QStringLiteral("Erase")));
    }

    // The worker wakes the window for an image only once that image's transfer runs, so the window's
    // turn never delays the next step.
    void the_window_hears_of_an_image_once_its_transfer_runs()
    {
        WindowRig rig({ "a", "b", "c" });
        QList<int> started;
        // Notes, at each change of state during the download, how many transfers the journal has
        // seen start. The first notice finds 1 because the transfer of "a" already runs; notices
        // sent ahead of the transfers would give 0, 1, 2.
        const int observer = rig.window->session().state().observe([&started](const DeviceState& state) {
            if (state.images.phase == ImagesState::Phase::Downloading)
                started << int(journal_calls("SIM0").filter(QStringLiteral(".StartDownload()")).size());
        });
        // Declared after the list, so the observer is removed before the list it writes to is
        // destroyed. The rig, declared first, is still alive then.
        const auto unobserve = qScopeGuard([&] { rig.window->session().state().unobserve(observer); });
        rig.window->start_startup_download();
        QVERIFY(rig.wait_for_download());

        // Exactly three entries, so there is also no extra notice between images.
        QCOMPARE(started, QList<int>({ 1, 2, 3 }));
        // The opening line, one for each of the three images, and the outcome.
        QCOMPARE(startup_lines(rig).size(), 5);
    }

    // A worker stuck in a device call before the next image's step still shows, within about a
    // second, the image it finished and the one it is at.
    void a_worker_stuck_in_a_call_still_shows_what_it_finished()
    {
        WindowRig rig({ "a", "b" });
        // The first image takes long enough for the window to take its line on its own.
        FaultRule slow = rule("ImageDownload.StartDownload", "a", FaultAction::DELAY);
        slow.delay = std::chrono::milliseconds(300);
        Feld::Sim::AddFault(slow);
        FaultRule stuck = rule("ImageDownload", "b", FaultAction::DELAY);
        // Longer than the 3000 ms allowed for the label below, so the label has to change while
        // "b" is still held.
        stuck.delay = std::chrono::milliseconds(5000);
        Feld::Sim::AddFault(stuck);

        rig.window->start_startup_download();
        QTRY_COMPARE_WITH_TIMEOUT(rig.window->lbl_dl->text(), QStringLiteral("Downloaded 1/2"), 3000);
        // The line for "b" is logged although its transfer has not begun.
        QCOMPARE(startup_lines(rig).last(), QStringLiteral("[DL] 2/2 Download+Verify: b"));
        // Still stuck: what shows came without the worker's wake.
        QVERIFY(!journal_calls("SIM0").contains(QStringLiteral("ImageDownload(\"b\").StartDownload()")));
        // The delay only holds the call up; afterwards the download goes on to its normal end.
        QVERIFY(rig.wait_for_download());
        QCOMPARE(rig.window->lbl_dl->text(), QStringLiteral("Startup download complete. Ready to play."));
    }

    // 300 images give 302 lines. None may be lost, merged or out of order, even when all reports
    // are handled in one go.
    void a_flood_keeps_every_line_and_the_last_progress_before_the_outcome()
    {
        constexpr int kImages = 300;
        QStringList names;
        QStringList expected { "[Startup] Downloading all images to device..." };
        for (int i = 1; i <= kImages; ++i) {
            names << QStringLiteral("img%1").arg(i);
            // Both places marked %1 take the number, as in "[DL] 7/300 Download+Verify: img7".
            expected << QStringLiteral("[DL] %1/%2 Download+Verify: img%1").arg(i).arg(kImages);
        }
        expected << "[Startup] OK - All images downloaded+verified.";
        WindowRig rig(names);
        rig.window->show();
        QString label_before_outcome;
        // Neither this nor the empty label can match the expected values, so an outcome line that
        // never came fails the test.
        int bar_before_outcome = -1;
        const ActivityListener listener([&](const QString& line) {
            if (!line.startsWith(QLatin1String("[Startup] OK")))
                return;
            label_before_outcome = rig.window->lbl_dl->text();
            bar_before_outcome = rig.window->pbar_dl->value();
        });

        // Holds the worker at its first call so that the test can listen before any report.
        FaultRule hold = rule("ImageDownload", "img1", FaultAction::DELAY);
        hold.delay = std::chrono::milliseconds(300);
        Feld::Sim::AddFault(hold);
        // Atomic because the worker's thread sets it while the GUI thread reads it.
        std::atomic<bool> sent { false };
        rig.window->start_startup_download();
        // The direct connection runs the lambda on the thread that emits the signal. A queued one
        // would wait for the GUI thread, which is busy in the loop below, and `sent` would never
        // be set. The connection is made while the worker is held, so the signal cannot be missed.
        connect(
            rig.window->dl_worker(), &DownloadAllWorker::finished, this, [&sent] { sent = true; },
            Qt::DirectConnection);
        // The GUI thread takes no event until the worker has sent everything: every report then
        // waits in the queue at once, as when the link is faster than the window.
        QElapsedTimer hang_guard;
        hang_guard.start();
        // msleep handles no events, unlike QTest::qWait, so the reports really do pile up. The
        // timer ends the loop if the worker never finishes.
        while (!sent && !hang_guard.hasExpired(WindowRig::kWaitMs))
            QThread::msleep(1);
        QVERIFY(sent);
        QVERIFY(rig.wait_for_download());

        QCOMPARE(startup_lines(rig), expected);
        // The label and the bar had reached the last image before the outcome was logged, although
        // all reports waited together.
        QCOMPARE(label_before_outcome, QStringLiteral("Downloaded %1/%1").arg(kImages));
        QCOMPARE(bar_before_outcome, kImages);
        QCOMPARE(rig.window->lbl_dl->text(), QStringLiteral("Startup download complete. Ready to play."));
        QCOMPARE(rig.window->pbar_dl->value(), kImages);
        QCOMPARE(rig.window->pbar_dl->maximum(), kImages);
    }

    void second_of_three_fails_data()
    {
        QTest::addColumn<FaultRule>("fault");
        QTest::addColumn<QString>("message");

        using Form = EventSpec::Form;
        namespace E = Feld::DownloadEvents;
        // A failed download is logged with the number of the event code and its values as a tuple;
        // a single value keeps the comma, as in (3,).
        QTest::newRow("download error") << send(
            "ImageDownload.StartDownload", "img2", event_of(E::DOWNLOAD_ERROR, Form::INT, 3))
                                        << "[DL] Download failed 'img2' (event=2, args=(3,))";
        QTest::newRow("memory full") << send(
            "ImageDownload.StartDownload", "img2", event_of(E::DOWNLOAD_FAIL_MEMORY_FULL, Form::INT_INT, 4096, 128))
                                     << "[DL] Download failed 'img2' (event=3, args=(4096, 128))";
        // Printable bytes appear as they are and the others as hex: c, r, c, 0x00, 0xff become
        // b'crc\x00\xff'.
        QTest::newRow("transfer abort") << send("ImageDownload.StartDownload", "img2",
            event_of(E::DOWNLOAD_FAIL_TRANSFER_ABORT, Form::INT_BYTES, 512, 0, { 'c', 'r', 'c', 0x00, 0xff }))
                                        << "[DL] Download failed 'img2' (event=4, args=(512, b'crc\\x00\\xff'))";
        // A failed verification gives only the values, without an event number.
        QTest::newRow("verify failure") << send(
            "ImageDownload.StartVerify", "img2", event_of(E::VERIFY_FAIL, Form::INT_INT, 128, 3))
                                        << "[DL] Verify failed 'img2' (args=(128, 3))";
        // No event follows the call, so the worker's wait runs out. The 1s is the time-out in
        // force when a test gives the rig none.
        QTest::newRow("download time-out") << rule("ImageDownload.StartDownload", "img2", FaultAction::NO_EVENT)
                                           << "[DL] Timeout downloading 'img2' (1s)";
        QTest::newRow("verify time-out") << rule("ImageDownload.StartVerify", "img2", FaultAction::NO_EVENT)
                                         << "[DL] Timeout verifying 'img2' (1s)";
        // The worker does not act on the returned false: it waits for an event all the same and
        // reports a time-out.
        QTest::newRow("StartDownload false") << rule("ImageDownload.StartDownload", "img2", FaultAction::RETURN_FALSE)
                                             << "[DL] Timeout downloading 'img2' (1s)";
        // An event of the verify step counts neither as success nor as failure here. It also
        // replaced the one that would have ended the download, so the wait runs out.
        QTest::newRow("verify success while downloading") << send("ImageDownload.StartDownload", "img2",
            event_of(E::VERIFY_SUCCESS, Form::NONE)) << "[DL] Timeout downloading 'img2' (1s)";
        QTest::newRow("download finished while verifying") << send("ImageDownload.StartVerify", "img2",
            event_of(E::DOWNLOAD_FINISHED, Form::INT, 7)) << "[DL] Timeout verifying 'img2' (1s)";
        // The text of an exception is logged as it is, without the "[DL]" tag of the worker's own
        // messages.
        QTest::newRow("object not made") << raise_on("ImageDownload", "img2", "no handle left") << "no handle left";
        // Even when a subscription raises, all six unsubscriptions are still expected at the end.
        QTest::newRow("subscribe raises")
            << raise_on("ImageDownloadEventSubscribe", "img2", "subscriptions full") << "subscriptions full";
    }

    // The first image goes through, the second fails and the third must not be touched: the first
    // failure ends the whole download.
    void second_of_three_fails()
    {
        QFETCH(FaultRule, fault);
        QFETCH(QString, message);
        WindowRig rig({ "img1", "img2", "img3" });
        Feld::Sim::AddFault(fault);

        QVERIFY(rig.wait_for_download());

        QCOMPARE(startup_lines(rig),
            QStringList({ "[Startup] Downloading all images to device...", "[DL] 1/3 Download+Verify: img1",
                "[DL] 2/3 Download+Verify: img2", "[Startup] FAIL - " + message }));
        QCOMPARE(rig.window->lbl_dl->text(), QStringLiteral("Startup download FAILED. See log."));
        // Counts finished images only, so it stays at 1 for img1.
        QCOMPARE(rig.window->pbar_dl->value(), 1);
        QVERIFY(!rig.window->btn_play->isEnabled());
        // The table is read only after every image has succeeded, so the map stays empty although
        // img1 is on the device.
        QVERIFY(rig.window->image_table_map()->empty());
        QVERIFY(calls_on("img3").isEmpty());
        const QStringList img2 = calls_on("img2");
        // If the object could not be made there is nothing to unsubscribe. In all other rows the
        // unsubscriptions are the last six calls for the image.
        if (fault.op != "ImageDownload")
            QCOMPARE(img2.mid(img2.size() - kDlEventNames.size()), unsubscriptions("img2"));
        QVERIFY(!journal_calls("SIM0").join('\n').contains(QStringLiteral("ImageTableViewer")));
        // The failure shows in the log and the label only; no message box comes up.
        QCOMPARE(rig.prompts.messages.size(), 0);
    }

    void the_table_read_at_the_end_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("table_fails");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<int>("map_size");
        QTest::newRow("read fails") << QStringList { "a", "b" } << true << "[Startup] FAIL - table gone" << 0;
        // An image without a name still downloads, but gives no entry in the map.
        QTest::newRow("no named entry") << QStringList { "" } << false
                                        << "[Startup] OK - All images downloaded+verified." << 0;
        QTest::newRow("two named") << QStringList { "a", "b" } << false
                                   << "[Startup] OK - All images downloaded+verified." << 2;
    }

    void the_table_read_at_the_end()
    {
        QFETCH(QStringList, names);
        QFETCH(bool, table_fails);
        QFETCH(QString, outcome);
        QFETCH(int, map_size);
        WindowRig rig(names);
        if (table_fails)
            Feld::Sim::AddFault(raise_fault("ImageTableViewer", "table gone"));

        QVERIFY(rig.wait_for_download());

        QCOMPARE(startup_lines(rig).constLast(), outcome);
        // Full even when the table read fails, since by then every transfer is done.
        QCOMPARE(rig.window->pbar_dl->value(), names.size());
        // Play depends on the table read succeeding and not on the map holding something: the
        // unnamed image leaves 0 entries and Play enabled.
        QCOMPARE(rig.window->btn_play->isEnabled(), !table_fails);
        QCOMPARE(static_cast<int>(rig.window->image_table_map()->size()), map_size);
    }

    // The image is announced before the missing device is noticed, so its line comes ahead of the
    // failure. The second image is never announced.
    void trial_mode_fails_at_the_first_image()
    {
        WindowRig rig({ "img1", "img2" }, true);
        QVERIFY(rig.wait_for_download());
        QCOMPARE(startup_lines(rig),
            QStringList({ "[Startup] Downloading all images to device...", "[DL] 1/2 Download+Verify: img1",
                "[Startup] FAIL - No device connected (trial mode)." }));
        QVERIFY(!rig.window->btn_play->isEnabled());
    }

    // A start after a finished download does nothing: it makes no thread and adds no line to the
    // log.
    void runs_once()
    {
        WindowRig rig({ "img1" });
        QVERIFY(rig.wait_for_download());
        // Counts the whole log without a tag filter, so a line of any kind from the second start
        // would show.
        const int lines = window_log(*rig.window).size();
        rig.window->start_startup_download();
        QVERIFY(!rig.window->dl_thread());
        QCOMPARE(window_log(*rig.window).size(), lines);
    }

    // The full 30 s time-out: a close must not wait for it, and nothing may outlive the window.
    void close_while_downloading_data()
    {
        QTest::addColumn<FaultRule>("fault");
        QTest::addColumn<int>("images");
        // The disconnect ends the transfer in flight with an event.
        QTest::newRow("transfer in flight") << rule("ImageDownload.StartDownload", "img1", FaultAction::DELAY) << 3;
        // No event will ever come: only the shut-down's interruption ends the wait.
        QTest::newRow("no outcome ever") << rule("ImageDownload.StartDownload", "img1", FaultAction::NO_EVENT) << 1;
    }

    void close_while_downloading()
    {
        QFETCH(FaultRule, fault);
        QFETCH(int, images);
        // Set for both rows, but it matters only to the one with the DELAY action, where the
        // transfer is still running when the window closes.
        fault.delay = std::chrono::milliseconds(400);
        Feld::Sim::AddFault(fault);
        QStringList names;
        for (int i = 1; i <= images; ++i)
            names << QStringLiteral("img%1").arg(i);
        // With the short time-out the wait could run out by itself, and the test would pass
        // without the close having ended it.
        WindowRig rig(names, false, 30.0);
        rig.window->show();
        // Closing earlier could miss the case, as the worker might not have come to its first
        // image yet.
        QTRY_VERIFY_WITH_TIMEOUT(
            window_log(*rig.window).contains(QStringLiteral("[DL] 1/%1 Download+Verify: img1").arg(images)),
            WindowRig::kWaitMs);

        // The close must not be refused, and the device has to be disconnected by the time it
        // returns.
        QVERIFY(rig.window->close());
        QVERIFY(!Feld::Sim::Device("SIM0").Connected());
        // The window is destroyed before the journal is read, so the calls the worker made on its
        // way out are included.
        rig.window.reset();

        const QStringList calls = calls_on("img1");
        // The worker gives up its subscriptions even when it is stopped in the middle of an image.
        QCOMPARE(calls.mid(calls.size() - kDlEventNames.size()), unsubscriptions("img1"));
    }

    void event_values_in_the_log_data()
    {
        QTest::addColumn<std::vector<EventArg>>("args");
        QTest::addColumn<QString>("text");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("none") << std::vector<EventArg> {} << "()";
        // The braces make one element with the value 3, not three elements. A single value keeps
        // its trailing comma.
        QTest::newRow("one int") << std::vector<EventArg> { 3 } << "(3,)";
        QTest::newRow("two ints") << std::vector<EventArg> { -1, 7 } << "(-1, 7)";
        // A whole real keeps ".0", so the log tells it from an int.
        QTest::newRow("whole real") << std::vector<EventArg> { 2.0 } << "(2.0,)";
        // Written with the fewest digits that read back as the same value, not as
        // 0.1000000000000000055.
        QTest::newRow("shortest real") << std::vector<EventArg> { 0.1 } << "(0.1,)";
        QTest::newRow("large real") << std::vector<EventArg> { 1e16 } << "(1e+16,)";
        // 1e15 is still written out in full; from 1e16 on, as in the row before, the exponent form
        // takes over.
        QTest::newRow("positional up to below 1e16") << std::vector<EventArg> { 100000.0, 1e15, 123456789.125 }
                                                     << "(100000.0, 1000000000000000.0, 123456789.125)";
        QTest::newRow("positional down to 0.0001")
            << std::vector<EventArg> { 0.0001, 0.00012, -2.5 } << "(0.0001, 0.00012, -2.5)";
        // Just below 0.0001 the form changes as well. The exponent has a sign and at least two
        // digits, so 1e-05 and not 1e-5.
        QTest::newRow("exponent form outside") << std::vector<EventArg> { 1e-05, 1.5e300, -2.5e-7, 1.25e16, 5e-324 }
                                               << "(1e-05, 1.5e+300, -2.5e-07, 1.25e+16, 5e-324)";
        // The sign of a negative zero is kept, although 0.0 == -0.0.
        QTest::newRow("zeros") << std::vector<EventArg> { 0.0, -0.0 } << "(0.0, -0.0)";
        QTest::newRow("odd reals") << std::vector<EventArg> { nan, -inf, inf } << "(nan, -inf, inf)";
        QTest::newRow("text bytes") << std::vector<EventArg> { 12, Feld::ByteVector { 'l', 'i', 'n', 'k' } }
                                    << "(12, b'link')";
        // The quote and the backslash get a backslash, the line feed becomes \n, and other control
        // bytes such as 0x7f and 0x1b are written in hex.
        QTest::newRow("escaped bytes") << std::vector<EventArg> { 0, Feld::ByteVector { '\'', '\\', '\n', 0x7f, 0x1b } }
                                       << "(0, b'\\'\\\\\\n\\x7f\\x1b')";
        QTest::newRow("empty bytes") << std::vector<EventArg> { 0, Feld::ByteVector {} } << "(0, b'')";
    }

    void event_values_in_the_log()
    {
        QFETCH(std::vector<EventArg>, args);
        QFETCH(QString, text);
        // Calls the formatter directly, so a wrong form shows up here without a download.
        QCOMPARE(format_event_args(args), text);
    }
};

// The window tests need the QApplication this creates; the moc file below belongs to the Q_OBJECT
// class above.
QTEST_MAIN(TestStartupDownload)
#include "tst_startupdownload.moc"
