// SPDX-License-Identifier: GPL-3.0-or-later
// Play and Stop as the operator presses them: the guard boxes, the re-read of the image table,
// the reset out of an external mode, the button states, the stop style, a Play press and a close
// while the reset processes events, and many play/stop cycles leaving nothing behind.

#include "WindowRig.h"
#include "ui/CompensationWidget.h"
#include "ui/WholeText.h"
#include "ui/WrapLabel.h"
#include "workers/PlayWorker.h"

#include <feld/sim/Simulator.h>

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHelpEvent>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QThread>

namespace {

// Presses Play and Stop on a window over a simulated device and checks the outcome in the window's
// log, the recorded message boxes, and the simulator's journal and player state. Playback runs on
// a worker thread, so the usual order is: wait for the download, choose the modes, press Play,
// wait for a "[Play]" line, press Stop, and wait until the window has let its thread go. Where a
// test compares exact lines or calls, it first clears the log or the journal, so that earlier
// phases do not count. Several tests also check that threads, workers and players are gone
// afterwards.
const QString kReset = QStringLiteral("[Cfg] Forcing reset from EXTERNAL mode...");
const QString kStarting = QStringLiteral("[UI] Starting playback (new player instance)...");
// The tags that matter to playback. Filtering by them keeps the download's lines out of the exact
// comparisons.
const QStringList kPlayLines = { "[Cfg]", "[UI]", "[Play]", "[Stop]" };

/// The window with two images downloaded: "first" and "second".
struct Ready : WindowRig {
    // Two images let the journal tell two players apart: a reset plays "first", the map's first
    // entry, while choose() selects "second" unless told otherwise.
    Ready()
        : WindowRig({ "first", "second" })
    {
    }

    // The order matters: waiting runs the event loop that the download needs, and the button is
    // looked at once that has succeeded. Call this before pressing anything.
    bool ready() { return wait_for_download() && window->btn_play->isEnabled(); }

    // The default image is index 1, "second", so that a player made for "first" in the journal
    // points to a reset.
    void choose(const QString& clock, const QString& trigger, int image = 1)
    {
        window->cmb_clock_source->setCurrentText(clock);
        window->cmb_trigger->setCurrentText(trigger);
        window->cmb_images->setCurrentIndex(image);
    }

    /// Presses Play, waits for the playback to run, presses Stop and waits for the wind-up.
    bool play_and_stop()
    {
        window->btn_play->click();
        // The worker exists as soon as the click returns. None here means that the press was
        // refused, and waiting would be pointless.
        if (!window->play_worker())
            return false;
        // Also ends when the worker has gone, so a playback that stops by itself early does not
        // use up the whole time limit.
        if (!QTest::qWaitFor(
                [this] { return !window_log(*window, { "[Play]" }).isEmpty() || !window->play_worker(); }, kWaitMs))
            return false;
        window->btn_stop->click();
        // The window drops its thread pointer at the end of the wind-up; false means that this did
        // not happen in time.
        return QTest::qWaitFor([this] { return !window->play_thread(); }, kWaitMs);
    }

    QStringList lines() const { return window_log(*window, kPlayLines); }

    // Empties the log widget alone; the simulator's journal is cleared separately where a test
    // counts device calls.
    void clear_log() { window->log->clear(); }
};

// Matches whole journal entries, so a Stop(GRACEFULLY) is not counted when Stop(IMMEDIATELY) is
// asked for.
int count_calls(const QString& call) { return journal_calls("SIM0").count(call); }

} // namespace

class TestPlayControls : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { reset_world({ fast_system("SIM0") }); }
    // QTest runs this after a failed check as well, so a fault left behind by one test does not
    // reach the next.
    void cleanup() { Feld::Sim::ClearFaults(); }

    void play_then_stop()
    {
        Ready rig;
        QVERIFY(rig.ready());
        QVERIFY(!rig.window->btn_stop->isEnabled());
        rig.clear_log();

        rig.window->btn_play->click();
        // No events are processed between the click and these checks: the buttons must switch
        // within the press itself, before the worker reports anything.
        QVERIFY(!rig.window->btn_play->isEnabled());
        QVERIFY(rig.window->btn_stop->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!window_log(*rig.window, { "[Play]" }).isEmpty(), WindowRig::kWaitMs);
        // The log line and the device's state are separate signs, so the test waits for both
        // before it presses Stop.
        QTRY_VERIFY_WITH_TIMEOUT(
            Feld::Sim::Device("SIM0").Player().mode == Feld::Sim::PlayerState::Mode::PLAYING, WindowRig::kWaitMs);
        rig.window->btn_stop->click();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.window->play_thread(), WindowRig::kWaitMs);

        // The first Play never resets: the last playback counts as internal and continuous.
        QCOMPARE(rig.lines(),
            QStringList({ kStarting, "[Cfg] Image ClockRate not set; using 100.0 kHz fallback.",
                "[Play] first | clock=Image file clock (image clk=100.000 kHz) | trigger=Continuous | rpts=FOREVER",
                "[UI] Stop pressed.", "[Stop] Stop requested (Graceful)...",
                "[UI] Playback finished: OK - Stopped." }));
        // Play is back on once the thread has gone, even though Stop may still be on; the two
        // buttons do not switch at the same moment.
        QVERIFY(rig.window->btn_play->isEnabled());
        // Stop stays on until the device has played out the pass a graceful stop ends with.
        QTRY_VERIFY_WITH_TIMEOUT(!rig.window->btn_stop->isEnabled(), WindowRig::kWaitMs);
        QVERIFY(!rig.window->play_worker());
        QCOMPARE(rig.window->stray_threads(), 0);
    }

    // F5 and Shift+F5 do what Play and Stop do, from any tab, and nothing while their button is off.
    void keys_play_and_stop()
    {
        Ready rig;
        MainWindow& window = *rig.window;
        window.show();
        // Shortcuts are delivered to the active window, so the test must wait for activation
        // before it sends keys.
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QVERIFY(window.btn_play->toolTip().endsWith(QStringLiteral("(F5)")));
        QVERIFY(window.btn_stop->toolTip().endsWith(QStringLiteral("(Shift+F5)")));
        QCOMPARE(window.btn_play->text(), QStringLiteral("Play Selected"));
        QCOMPARE(window.btn_stop->text(), QStringLiteral("Stop"));

        // Before the download is done, both buttons are off: the keys start and stop nothing.
        QTest::keyClick(&window, Qt::Key_F5);
        QTest::keyClick(&window, Qt::Key_F5, Qt::ShiftModifier);
        QVERIFY(!window.play_worker());
        QVERIFY(window_log(window, { "[UI] Stop pressed." }).isEmpty());

        QVERIFY(rig.ready());
        // Leaves the image player's tab, so that the key press has to work from another page.
        window.show_page(window.comp_widget);
        QTest::keyClick(&window, Qt::Key_F5);
        QVERIFY(window.play_worker());
        QVERIFY(window.btn_stop->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!window_log(window, { "[Play]" }).isEmpty(), WindowRig::kWaitMs);
        // While it plays, the controls it does not follow say when a change applies.
        for (QWidget* control : std::initializer_list<QWidget*> {
                 window.cmb_clock_source, window.spn_user_clk_khz, window.spn_ext_div, window.cmb_trigger })
            QCOMPARE(control->toolTip(), MainWindow::kNextPlayHint);
        // The image box already has a tip of its own, so the hint is appended after a blank line.
        // The four controls above show the hint alone, hence equality there and endsWith here.
        QVERIFY(window.cmb_images->toolTip().endsWith(QStringLiteral("\n\n") + MainWindow::kNextPlayHint));
        // The name, and the hint below it after a blank line, as the tip shows them.
        QHelpEvent hover(QEvent::ToolTip, QPoint(5, 5), window.cmb_images->mapToGlobal(QPoint(5, 5)));
        // Sending the event directly handles it at once, without the delay of a real mouse hover,
        // so the tip can be checked on the next line.
        QApplication::sendEvent(window.cmb_images, &hover);
        QVERIFY(shown_tip());
        QCOMPARE(shown_tip()->text(), window.cmb_images->toolTip());
        // Asks for the lines as they are broken at the tip's present width, so the checks below
        // see the wrapped text instead of the raw string.
        const QStringList lines = shown_tip()->lines_at(shown_tip()->contentsRect().width());
        const qsizetype blank = lines.indexOf(QStringLiteral("\n"));
        // The blank line must have something above and below it, which also guards the index used
        // next. For a name, a blank and one hint line, blank is 1 and 2 < 3 holds; if no blank is
        // found, indexOf gives -1 and the check fails.
        QVERIFY2(blank > 0 && blank + 1 < lines.size(), qPrintable(lines.join(QLatin1Char('|'))));
        // The hint may wrap, so the line below the blank can be just its beginning. That is why
        // the full hint is tested for starting with the shown line, and not the reverse.
        QVERIFY(MainWindow::kNextPlayHint.startsWith(lines[blank + 1].trimmed()));
        QTest::keyClick(&window, Qt::Key_F5, Qt::ShiftModifier);
        QCOMPARE(window_log(window, { "[UI] Stop pressed." }).size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!window.play_thread(), WindowRig::kWaitMs);
        // An empty tip on the trigger box shows that the hint has been withdrawn; the image box is
        // then checked for the missing hint alone, since it keeps its own tip.
        QTRY_VERIFY_WITH_TIMEOUT(window.cmb_trigger->toolTip().isEmpty(), WindowRig::kWaitMs);
        QVERIFY(!window.cmb_images->toolTip().contains(MainWindow::kNextPlayHint));
    }

    void reset_out_of_external_data()
    {
        // The first pair of modes is played and ended, then the second is started. A reset is
        // expected when the first used an external clock or an external gate and the second uses
        // neither.
        QTest::addColumn<QString>("clock1");
        QTest::addColumn<QString>("trigger1");
        QTest::addColumn<bool>("first_fails");
        QTest::addColumn<QString>("clock2");
        QTest::addColumn<QString>("trigger2");
        QTest::addColumn<bool>("reset");
        QTest::newRow("external clock, then internal") << "External"
                                                       << "Continuous" << false << "Image file clock"
                                                       << "Continuous" << true;
        QTest::newRow("external gate, then user clock") << "Image file clock"
                                                        << "External gate" << false << "User defined"
                                                        << "Continuous" << true;
        // The clock goes back to internal, but the external gate keeps the second playback in an
        // external mode, so no reset is due.
        QTest::newRow("external clock, then external gate") << "External"
                                                            << "Continuous" << false << "Image file clock"
                                                            << "External gate" << false;
        QTest::newRow("external, then external") << "External"
                                                 << "External gate" << false << "External"
                                                 << "Continuous" << false;
        QTest::newRow("internal, then external") << "User defined"
                                                 << "Continuous" << false << "External"
                                                 << "Continuous" << false;
        // The first playback fails when its player is created, yet the mode it asked for is
        // remembered, so the internal playback after it still resets.
        QTest::newRow("failed external playback still counts") << "External"
                                                               << "Continuous" << true << "Image file clock"
                                                               << "Continuous" << true;
    }

    void reset_out_of_external()
    {
        QFETCH(QString, clock1);
        QFETCH(QString, trigger1);
        QFETCH(bool, first_fails);
        QFETCH(QString, clock2);
        QFETCH(QString, trigger2);
        QFETCH(bool, reset);
        Ready rig;
        QVERIFY(rig.ready());
        if (first_fails)
            Feld::Sim::AddFault(raise_fault("ImagePlayer", "player refused", 1));

        rig.choose(clock1, trigger1);
        // A refused player ends the playback by itself, so this branch just waits for the thread
        // to go; the other one has to press Stop.
        if (first_fails) {
            rig.window->btn_play->click();
            QTRY_VERIFY_WITH_TIMEOUT(!rig.window->play_thread(), WindowRig::kWaitMs);
            QCOMPARE(rig.lines().constLast(), QStringLiteral("[UI] Playback finished: FAIL - player refused"));
        } else {
            QVERIFY(rig.play_and_stop());
        }
        // Log and journal are both emptied here, so that the positions checked below count from
        // the second press of Play.
        rig.clear_log();
        Feld::Sim::ClearJournal();

        rig.choose(clock2, trigger2);
        rig.window->btn_play->click();
        QTRY_VERIFY_WITH_TIMEOUT(!window_log(*rig.window, { "[Play]" }).isEmpty(), WindowRig::kWaitMs);

        const QStringList lines = rig.lines();
        if (reset) {
            QCOMPARE(lines.mid(0, 2), QStringList({ kReset, kStarting }));
            // A regular expression has to match a whole entry, hence the trailing ".*". Entries 0
            // and 1 are the reset and the start line, so the playback's own line must come at
            // index 2 or later; a missing line gives -1 and fails too.
            QVERIFY(lines.indexOf(QRegularExpression(QStringLiteral("\\[Play\\] second .*"))) > 1);
            // The reset plays the map's first entry on the internal clock and stops it at once.
            QCOMPARE(journal_calls("SIM0").mid(0, 4),
                QStringList({ R"(ImagePlayer("first", kHz(100.0)))",
                    R"(ImagePlayer("first").Config(rpts=NONE, clk=INTERNAL, trig=CONTINUOUS))",
                    R"(ImagePlayer("first").Play(CONTINUOUS))", R"(ImagePlayer("first").Stop(IMMEDIATELY))" }));
            QVERIFY(!Feld::Sim::Device("SIM0").Player().latched_external_clock);
        } else {
            QVERIFY(!lines.contains(kReset));
            // Joined into one text because the search is for the beginning of an entry, whereas
            // contains() on the list would compare whole entries. The chosen image is "second", so
            // a player for "first" would mean a reset.
            QVERIFY(!journal_calls("SIM0").join('\n').contains(QStringLiteral("ImagePlayer(\"first\"")));
        }
        rig.window->btn_stop->click();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.window->play_thread(), WindowRig::kWaitMs);
    }

    void reset_failure_is_logged_and_play_goes_on()
    {
        // An external playback is run first, because the reset whose failure is wanted happens on
        // the way out of an external mode.
        Ready rig;
        QVERIFY(rig.ready());
        rig.choose("External", "Continuous");
        QVERIFY(rig.play_and_stop());
        rig.clear_log();
        // The reset's Play is the next one the device sees.
        Feld::Sim::AddFault(raise_fault("ImagePlayer.Play", "trigger input busy", 1));

        rig.choose("Image file clock", "Continuous");
        rig.window->btn_play->click();
        QTRY_VERIFY_WITH_TIMEOUT(!window_log(*rig.window, { "[Play]" }).isEmpty(), WindowRig::kWaitMs);
        // The error is logged between the reset line and the start line: the failure is reported,
        // and the same press carries on to the real playback.
        QCOMPARE(rig.lines().mid(0, 3),
            QStringList({ kReset, "[Cfg] Reset nudge failed (non-fatal): trigger input busy", kStarting }));
        // The reset's Play raised, so its Stop must not follow. The earlier playback does not
        // disturb the count, as it played "second".
        QCOMPARE(count_calls(R"(ImagePlayer("first").Stop(IMMEDIATELY))"), 0);
        rig.window->btn_stop->click();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.window->play_thread(), WindowRig::kWaitMs);
    }

    // The setup text selects what guards() breaks before the press. A level of -1 stands for no
    // message box, which covers both a playback that starts and a re-read that fails quietly.
    void guards_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("not downloaded") << "empty map" << int(Prompts::Level::Warning) << "Not Ready"
                                        << "Images are not downloaded yet.";
        QTest::newRow("no name") << "nameless image" << int(Prompts::Level::Warning) << "Bad Image"
                                 << "Selected image has no Name.";
        QTest::newRow("name unreadable") << "name read fails" << int(Prompts::Level::Warning) << "Bad Image"
                                         << "Selected image has no Name.";
        QTest::newRow("not on the device") << "table cleared" << int(Prompts::Level::Critical) << "Not Found On Device"
                                           << "Image 'second' not found in device image table.";
        QTest::newRow("re-read fails") << "table read fails" << -1 << ""
                                       << "";
        QTest::newRow("found by the re-read") << "map stale" << -1 << ""
                                              << "";
    }

    void guards()
    {
        QFETCH(QString, setup);
        QFETCH(int, level);
        QFETCH(QString, title);
        QFETCH(QString, text);
        WindowRig rig(setup == "nameless image" ? QStringList { "first", "" } : QStringList { "first", "second" });
        QVERIFY(rig.wait_for_download());
        QVERIFY(rig.window->btn_play->isEnabled());
        rig.window->cmb_images->setCurrentIndex(1);
        rig.window->log->clear();

        ImageTableMap only_first;
        // Reuses the entry from the finished download, so the short map holds a real table entry
        // for "first" and lacks just the second image. The dereference relies on the download
        // having put "first" there.
        only_first.insert_or_assign("first", *rig.window->image_table_map()->find("first"));
        // The last branch serves three setups: "table cleared", "table read fails" and "map
        // stale". In all three the map lacks the selected image, which makes Play read the
        // device's table again.
        if (setup == "empty map")
            rig.set_image_table(ImageTableMap());
        else if (setup == "name read fails")
            Feld::Sim::AddFault(raise_fault("Image.Name", "name unreadable"));
        else if (setup != "nameless image")
            rig.set_image_table(only_first);
        // Empties the device's table as well, so the re-read succeeds but cannot find the name. In
        // "map stale" the table is left alone, and the same re-read does find it.
        if (setup == "table cleared")
            Feld::Sim::Device("SIM0").ClearImageTable();
        if (setup == "table read fails")
            Feld::Sim::AddFault(raise_fault("ImageTableViewer", "link lost"));

        rig.window->btn_play->click();

        // No box is expected for negative levels. Otherwise there must be exactly one, with the
        // window as its parent.
        if (level < 0) {
            QVERIFY(rig.prompts.messages.isEmpty());
        } else {
            QCOMPARE(rig.prompts.messages.size(), 1);
            const auto& box = rig.prompts.messages.constFirst();
            QCOMPARE(int(box.level), level);
            QCOMPARE(box.parent, rig.window.get());
            QCOMPARE(box.title, title);
            QCOMPARE(box.text, text);
        }
        // This is the one setup in which playback starts, so it is wound up here and returns
        // before the checks for a refused press.
        if (setup == "map stale") {
            // The re-read table replaces the map and the playback starts.
            QVERIFY(rig.window->play_worker());
            QVERIFY(rig.window->image_table_map()->contains("second"));
            QTRY_VERIFY_WITH_TIMEOUT(!window_log(*rig.window, { "[Play] second" }).isEmpty(), WindowRig::kWaitMs);
            rig.window->btn_stop->click();
            QTRY_VERIFY_WITH_TIMEOUT(!rig.window->play_thread(), WindowRig::kWaitMs);
            return;
        }
        QVERIFY(!rig.window->play_worker());
        QVERIFY(rig.window->btn_play->isEnabled());
        QVERIFY(!rig.window->btn_stop->isEnabled());
        // Called without tags, so it covers the whole log: a refused press leaves no line, not
        // even the one that announces a start.
        QVERIFY(window_log(*rig.window).isEmpty());
        if (setup == "table cleared")
            QVERIFY(rig.window->image_table_map()->empty()); // the re-read table, though it lacked the name
        // A re-read that raises leaves the old map in place, with "first" as its single entry,
        // whereas a successful one replaces it even when the result is empty.
        if (setup == "table read fails")
            QVERIFY(rig.window->image_table_map()->contains("first") && rig.window->image_table_map()->size() == 1);
    }

    void stop_twice_and_the_stop_style()
    {
        Ready rig;
        QVERIFY(rig.ready());
        rig.window->btn_play->click();
        QTRY_VERIFY_WITH_TIMEOUT(!window_log(*rig.window, { "[Play]" }).isEmpty(), WindowRig::kWaitMs);
        rig.clear_log();
        Feld::Sim::ClearJournal();

        // Changed while the image plays, and the Stop that follows must already use it: the log
        // says Immediate, and no graceful stop may appear in the journal.
        rig.window->cmb_stop_style->setCurrentText("Immediate");
        rig.window->btn_stop->click();
        // The second click comes before events are processed. The button is still on, so the press
        // is logged again, but the worker's "Stop requested" line must appear just once.
        rig.window->btn_stop->click();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.window->play_thread(), WindowRig::kWaitMs);

        QCOMPARE(rig.lines(),
            QStringList({ "[UI] Stop style -> Immediate", "[UI] Stop pressed.", "[UI] Stop pressed.",
                "[Stop] Stop requested (Immediate)...", "[UI] Playback finished: OK - Stopped." }));
        // The first press's early stop and the worker's own; the second press stops early too
        // unless the worker has already let the player go (a slow machine can take that long).
        const int immediate_stops = count_calls(R"(ImagePlayer("first").Stop(IMMEDIATELY))");
        QVERIFY2(immediate_stops == 2 || immediate_stops == 3, qPrintable(QString::number(immediate_stops)));
        QCOMPARE(count_calls(R"(ImagePlayer("first").Stop(GRACEFULLY))"), 0);

        // While idle a change only logs.
        rig.clear_log();
        // Clearing the journal here lets the last check show that a change of style while idle
        // sends nothing to the device.
        Feld::Sim::ClearJournal();
        rig.window->cmb_stop_style->setCurrentText("Graceful");
        // Stop is off by now, and clicking a disabled button does nothing, so the log keeps the
        // style line alone.
        rig.window->btn_stop->click();
        QCOMPARE(rig.lines(), QStringList({ "[UI] Stop style -> Graceful" }));
        QVERIFY(journal_calls("SIM0").isEmpty());
    }

    // An immediate Stop leaves nothing to play out: Stop goes off with playing_state(false), before
    // the finished line. (After a graceful one it stays on until the pass has ended.)
    void stop_button_goes_off_before_the_finished_line()
    {
        Ready rig;
        QVERIFY(rig.ready());
        rig.window->cmb_stop_style->setCurrentText(QStringLiteral("Immediate"));
        rig.window->btn_play->click();
        QVERIFY(rig.window->play_worker());
        bool seen = false;
        // Starts as true, the failing value, so the final check passes only if the handler has
        // really seen the button off.
        bool stop_enabled = true;
        QStringList lines_then;
        // Queued after the window's own connection, so it runs right after _on_playing_state.
        connect(
            rig.window->play_worker(), &PlayWorker::playing_state, this,
            [&](bool playing) {
                // The signal also reports the start of playback; the snapshot is wanted at its
                // end.
                if (playing)
                    return;
                seen = true;
                stop_enabled = rig.window->btn_stop->isEnabled();
                // The state is stored here and checked later, because a failed QVERIFY inside the
                // handler would return from the handler alone and the test would run on.
                lines_then = rig.lines();
            },
            Qt::QueuedConnection);
        QTRY_VERIFY_WITH_TIMEOUT(!window_log(*rig.window, { "[Play]" }).isEmpty(), WindowRig::kWaitMs);
        rig.window->btn_stop->click();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.window->play_thread(), WindowRig::kWaitMs);

        QVERIFY(seen);
        QVERIFY(!stop_enabled);
        QVERIFY(window_log(*rig.window, { "[UI] Playback finished" }).size() == 1);
        // The finished line is in the log by now but must be missing from the snapshot, which
        // proves that the button went off first.
        QVERIFY(!lines_then.join('\n').contains(QStringLiteral("[UI] Playback finished")));
    }

    // The reset processes events once; what the operator did meanwhile must start nothing more.
    void press_and_close_during_the_reset_data()
    {
        QTest::addColumn<bool>("close");
        QTest::newRow("Play pressed again") << false;
        QTest::newRow("window closed") << true;
    }

    void press_and_close_during_the_reset()
    {
        QFETCH(bool, close);
        Ready rig;
        QVERIFY(rig.ready());
        rig.window->show();
        // A complete external playback followed by a switch to internal modes makes the next start
        // go through the reset, where the queued action is to strike.
        rig.choose("External", "Continuous");
        QVERIFY(rig.play_and_stop());
        rig.choose("Image file clock", "Continuous");
        rig.clear_log();

        int workers_made = 0;
        // Delivered by the reset's one processing of events.
        QMetaObject::invokeMethod(
            rig.window.get(),
            [&] {
                if (close)
                    rig.window->close();
                else
                    rig.window->btn_play->click();
            },
            Qt::QueuedConnection);
        // Called directly, so the checks below see the state at the moment the outer press
        // returns.
        rig.window->on_play();
        if (rig.window->play_worker())
            ++workers_made;

        QVERIFY(rig.lines().contains(kReset));
        if (close) {
            QVERIFY(!rig.window->isVisible());
            QVERIFY(!rig.window->play_thread());
            // The reset line is there but the start line is not: after the nested close, the outer
            // press must give up before it makes a worker.
            QVERIFY(!rig.lines().contains(kStarting));
        } else {
            // One start and one reset for two presses: the nested press must neither start a
            // playback nor run a second reset.
            QCOMPARE(rig.lines().count(kStarting), 1);
            QCOMPARE(rig.lines().count(kReset), 1);
            QCOMPARE(workers_made, 1);
            rig.window->btn_stop->click();
            QTRY_VERIFY_WITH_TIMEOUT(!rig.window->play_thread(), WindowRig::kWaitMs);
        }
        // Destroys the window before the count of players, so that it can no longer hold one
        // itself.
        rig.window.reset();
        // The session keeps the last player until its pass has ended.
        QTRY_COMPARE_WITH_TIMEOUT(Feld::Sim::Device("SIM0").PlayersAlive(), 0, WindowRig::kWaitMs);
    }

    void close_while_playing()
    {
        Ready rig;
        QVERIFY(rig.ready());
        rig.window->show();
        rig.window->btn_play->click();
        QTRY_VERIFY_WITH_TIMEOUT(!window_log(*rig.window, { "[Play]" }).isEmpty(), WindowRig::kWaitMs);
        // A QPointer becomes null when its object is destroyed, so the checks after the close
        // prove deletion and not merely that the window forgot the pointers.
        QPointer<QThread> thread = rig.window->play_thread();
        QPointer<PlayWorker> worker = rig.window->play_worker();
        Feld::Sim::ClearJournal();

        QVERIFY(rig.window->close());
        rig.window.reset();

        QVERIFY(thread.isNull());
        QVERIFY(worker.isNull());
        // The order is what counts: the player has to be stopped while the connection still
        // exists, and the disconnect follows. The stop is graceful because the style was left at
        // its default.
        QCOMPARE(journal_calls("SIM0").mid(0, 2),
            QStringList({ R"(ImagePlayer("first").Stop(GRACEFULLY))", "Disconnect()" }));
        // Compared without waiting, unlike in the neighbouring tests: once the window has closed
        // and been destroyed, no player may be left.
        QCOMPARE(Feld::Sim::Device("SIM0").PlayersAlive(), 0);
    }

    void plays_an_image_whose_name_is_not_utf8()
    {
        // Bytes that no UTF-8 round trip keeps: the table lookup must use them as they are.
        const std::string name = "img\xff\xfe\xc0";
        Feld::Image image(name);
        for (int i = 0; i < 8; ++i)
            image.push_back(Feld::ImagePoint());
        RecordingPrompts prompts;
        // The display label is ordinary text, separate from the raw name. The window is built
        // directly because the rig takes its names as QString, which could not carry these bytes.
        MainWindow window(connected_session(), { { QStringLiteral("FREE / raw"), image } }, prompts, 1.0);
        QTRY_VERIFY_WITH_TIMEOUT(window.btn_play->isEnabled(), WindowRig::kWaitMs);
        QVERIFY(window.image_table_map()->contains(name));

        window.btn_play->click();
        QTRY_VERIFY_WITH_TIMEOUT(!window_log(window, { "[Play]" }).isEmpty(), WindowRig::kWaitMs);
        QVERIFY(prompts.messages.isEmpty());
        // Compares handles, so the check that the right image plays does not depend on how the
        // name would be printed.
        QCOMPARE(Feld::Sim::Device("SIM0").Player().handle, window.image_table_map()->find(name)->Handle());
        window.btn_stop->click();
        QTRY_VERIFY_WITH_TIMEOUT(!window.play_thread(), WindowRig::kWaitMs);
    }

    void many_cycles_leave_nothing_behind()
    {
        constexpr int kCycles = 200;
        Ready rig;
        QVERIFY(rig.ready());
        int threads_left = 0;
        int workers_left = 0;
        for (int cycle = 0; cycle < kCycles; ++cycle) {
            rig.window->btn_play->click();
            QPointer<QThread> thread = rig.window->play_thread();
            QPointer<PlayWorker> worker = rig.window->play_worker();
            // Both must exist here; otherwise the null pointers counted after the stop would prove
            // nothing.
            QVERIFY(thread && worker);
            QVERIFY(
                QTest::qWaitFor([&] { return !window_log(*rig.window, { "[Play]" }).isEmpty(); }, WindowRig::kWaitMs));
            rig.window->btn_stop->click();
            QVERIFY(QTest::qWaitFor([&] { return !rig.window->play_thread(); }, WindowRig::kWaitMs));
            // Counted as soon as the window has let the thread go, so the objects must be
            // destroyed by that moment and not at some later time.
            threads_left += thread ? 1 : 0;
            workers_left += worker ? 1 : 0;
            // Without this the next cycle's wait would be satisfied at once by the old "[Play]"
            // line.
            rig.clear_log();
        }
        QCOMPARE(threads_left, 0);
        QCOMPARE(workers_left, 0);
        QCOMPARE(rig.window->stray_threads(), 0);
        // The session keeps the last player until its pass has ended, so that Stop still reaches it.
        QTRY_COMPARE_WITH_TIMEOUT(Feld::Sim::Device("SIM0").PlayersAlive(), 0, WindowRig::kWaitMs);
        // Exactly one play per cycle, 200 in all. The modes stay at their internal defaults, so no
        // reset adds a play of its own, and a press that started nothing would leave the number
        // short.
        QCOMPARE(Feld::Sim::Device("SIM0").Player().plays, std::uint64_t(kCycles));
    }
};

QTEST_MAIN(TestPlayControls)
#include "tst_playcontrols.moc"
