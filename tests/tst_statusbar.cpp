// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's status bar and what it shows beside the log: the system, the images' state
// through download, playback and stop, the failure in plain words, the failed download's colours,
// the log saved with times, boxes that fit the screen, and that no name or device text widens the
// window.

#include "LutFiles.h"
#include "WindowRig.h"
#include "device/DeviceSession.h"
#include "device/FailureWords.h"
#include "ui/AboutWidget.h"
#include "ui/CompensationWidget.h"
#include "ui/ElidedLabel.h"
#include "ui/FailureBanner.h"
#include "ui/StatusFields.h"
#include "ui/UiColours.h"
#include "ui/WholeText.h"
#include "ui/WrapLabel.h"

#include <feld/Events.h>
#include <feld/sim/Simulator.h>

#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QHelpEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFragment>
#include <QTimer>
#include <QToolTip>

#include <chrono>

namespace {

using Feld::Sim::EventSpec;
namespace Events = Feld::DownloadEvents;

// Builds a rule that makes the simulated operation `op` send an event. All payload fields are
// filled whatever `form` says, so a caller passes 0 for an integer its form has no use for, as the
// INT_BYTES rows below do with `i2`.
Feld::Sim::FaultRule outcome(
    const std::string& op, int code, EventSpec::Form form, int i1, int i2, std::vector<std::uint8_t> bytes = {})
{
    Feld::Sim::FaultRule rule;
    rule.op = op;
    rule.action = Feld::Sim::FaultAction::SEND_EVENT;
    rule.event.code = code;
    rule.event.form = form;
    rule.event.i1 = i1;
    rule.event.i2 = i2;
    // `bytes` is taken by value and moved on, so a reason of a megabyte is not copied a second
    // time here.
    rule.event.bytes = std::move(bytes);
    return rule;
}

// The first log block that starts with `prefix`.
QTextBlock log_block(const MainWindow& window, const QString& prefix)
{
    for (QTextBlock block = window.log->document()->begin(); block.isValid(); block = block.next())
        if (block.text().startsWith(prefix))
            return block;
    // No match gives a default-constructed block, whose isValid() is false.
    return {};
}

// WindowText is the palette role a label draws its text in, so this reads the colour the widget is
// set to without rendering it.
QColor text_colour(const QWidget* widget) { return widget->palette().color(QPalette::WindowText); }

} // namespace

// Lets a list of rules travel through QVariant as a test data column. The macro specialises a Qt
// template, so it has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Feld::Sim::FaultRule)

class TestStatusBar : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before every test function and again before every data row, so each row
    // starts from a fresh simulated world with the one system SIM0.
    void init() { reset_world({ fast_system("SIM0") }); }
    // Runs after each row even when a failed check has returned early, so a fault added by one row
    // cannot reach the next.
    void cleanup() { Feld::Sim::ClearFaults(); }

    void system_field_data()
    {
        QTest::addColumn<bool>("trial");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("spoken");

        // As the About tab names it: the controller's model.
        QTest::newRow("connected") << false << "SIM0  |  Feld CTL-4"
                                   << "SIM0";
        QTest::newRow("trial mode") << true << "Trial mode: no device"
                                    << "Trial";
    }

    void system_field()
    {
        QFETCH(bool, trial);
        QFETCH(QString, text);
        QFETCH(QString, spoken);
        WindowRig rig({ "a" }, trial);
        const ElidedLabel* field = rig.window->status_fields->system;

        QCOMPARE(field->text(), text);
        QVERIFY2(field->accessibleName().contains(spoken), qPrintable(field->accessibleName()));
        QCOMPARE(field->toolTip(), text);
        // Compares two booleans, so both directions are covered: the warning colour must be there
        // in trial mode and must be absent when a system is connected.
        QCOMPARE(text_colour(field) == UiColours::warning(rig.window->statusBar()->palette()), trial);
    }

    // What each way the start-up download ends shows: the images field, the failure in plain words
    // beside the unchanged log line, and the colours of a failed download.
    void download_outcome_data()
    {
        // An empty list injects nothing, which is how the "ready" row gets its successful
        // download.
        QTest::addColumn<QList<Feld::Sim::FaultRule>>("faults");
        QTest::addColumn<QString>("words"); // empty: the download succeeds
        QTest::addColumn<QString>("next"); // the next step the banner gives after the words

        QTest::newRow("ready") << QList<Feld::Sim::FaultRule> {} << ""
                               << "";
        // The event's two integers come back in the sentence with thousands separators: 72000 as
        // the bytes needed, 24000 as the bytes free.
        QTest::newRow("memory full") << QList { outcome(
            "ImageDownload.StartDownload", Events::DOWNLOAD_FAIL_MEMORY_FULL, EventSpec::Form::INT_INT, 72000, 24000) }
                                     << "Image memory full: 'a' needs 72,000 bytes, 24,000 bytes are free."
                                     << "Choose a smaller project or free the device's image memory, then start again.";
        // The bytes are the device's own reason and spell "unplugged". They carry no full stop, so
        // the expected words have none either, unlike those of the other two failures.
        QTest::newRow("transfer aborted")
            << QList { outcome("ImageDownload.StartDownload", Events::DOWNLOAD_FAIL_TRANSFER_ABORT,
                   EventSpec::Form::INT_BYTES, 4096, 0, { 'u', 'n', 'p', 'l', 'u', 'g', 'g', 'e', 'd' }) }
            << "Transfer of 'a' aborted after 4,096 bytes: unplugged"
            << "Check the link to the system, then start again.";
        // The fault sits on StartVerify, not StartDownload, so it is the read-back that fails: 128
        // is the position of the difference, 3 the number of bytes that differ.
        QTest::newRow("read-back differs")
            << QList { outcome("ImageDownload.StartVerify", Events::VERIFY_FAIL, EventSpec::Form::INT_INT, 128, 3) }
            << "Read-back of 'a' differs at byte 128 (3 bytes differ)."
            << "Check the link to the system, then start again.";
    }

    void download_outcome()
    {
        QFETCH(QList<Feld::Sim::FaultRule>, faults);
        QFETCH(QString, words);
        QFETCH(QString, next);
        // The faults go in before the rig is built, so that they are in place when the start-up
        // download runs.
        for (const Feld::Sim::FaultRule& rule : faults)
            Feld::Sim::AddFault(rule);
        WindowRig rig({ "a" });
        // Read before the wait below, while no result of the download has reached the window yet.
        QCOMPARE(rig.window->status_fields->images->text(), QStringLiteral("Images: waiting to download"));
        QVERIFY(rig.wait_for_download());
        const MainWindow& window = *rig.window;
        const StatusFields& status = *window.status_fields;
        const QColor error = UiColours::error(window.lbl_dl->palette());

        // Empty words mark the success row. It has to return here, because everything after this
        // block expects a failure.
        if (words.isEmpty()) {
            QCOMPARE(status.images->text(), QStringLiteral("Images ready"));
            QCOMPARE(window.lbl_dl->text(), QStringLiteral("Startup download complete. Ready to play."));
            QVERIFY(text_colour(window.lbl_dl) != error);
            QVERIFY(status.failure->text().isEmpty());
            QVERIFY(!window.banner->showing());
            return;
        }
        // The banner says it whole, with what to do; a sentence left open by the device is closed.
        QVERIFY(window.banner->showing());
        // The words ending in "unplugged" get a full stop, a space and the next step; the words
        // ending in "are free." get only the space and the next step, so no row shows two stops.
        QCOMPARE(window.banner->text(),
            words + (words.endsWith(QLatin1Char('.')) ? QString() : QStringLiteral(".")) + QLatin1Char(' ') + next);
        QCOMPARE(window.banner->label->accessibleName(), window.banner->text());
        QCOMPARE(status.images->text(), QStringLiteral("Start-up download failed, see log"));
        QCOMPARE(window.lbl_dl->text(), QStringLiteral("Startup download FAILED. See log."));
        QCOMPARE(text_colour(window.lbl_dl), error);
        // Highlight is the palette role for the filled part of the bar, so the bar itself turns to
        // the error colour and not only the label beside it.
        QCOMPARE(window.pbar_dl->palette().color(QPalette::Highlight), error);
        // The status field holds the bare words, without the added full stop or the next step that
        // the banner shows.
        QCOMPARE(status.failure->text(), words);
        QVERIFY(status.failure->accessibleName().contains(words));
        // The line itself stays as it is; its colour and tooltip carry the rest.
        const QTextBlock line = log_block(window, QStringLiteral("[Startup] FAIL - [DL] "));
        QVERIFY(line.isValid());
        // Colour and tooltip are stored as character formatting, so they are read from the first
        // run of text in the block.
        const QTextCharFormat format = line.begin().fragment().charFormat();
        QCOMPARE(format.toolTip(), words);
        // The expected colour is worked out from the log's own palette here, while the label and
        // the progress bar above use the label's.
        QCOMPARE(format.foreground().color(), UiColours::error(window.log->palette()));
        // A neighbouring line must have no tooltip, which shows that the failure's formatting
        // stays on its own line.
        QVERIFY(log_block(window, QStringLiteral("[Startup] Downloading"))
                    .begin()
                    .fragment()
                    .charFormat()
                    .toolTip()
                    .isEmpty());
        // And the pane shows that tooltip where the mouse rests on the line.
        rig.window->show();
        // The pane needs its real size and layout before cursorRect can be turned into a point
        // that the mouse could rest on.
        QVERIFY(QTest::qWaitForWindowExposed(rig.window.get()));
        QTextCursor on_line(line);
        // Three characters into the line, so the point lies within the text and not on the edge of
        // its first letter.
        on_line.setPosition(line.position() + 3);
        // cursorRect answers in viewport coordinates. That is why the event goes to the viewport
        // and only the global position is mapped.
        const QPoint at = window.log->cursorRect(on_line).center();
        QHelpEvent hover(QEvent::ToolTip, at, window.log->viewport()->mapToGlobal(at));
        // sendEvent delivers at once, so the tip can be looked for on the next line.
        QCoreApplication::sendEvent(window.log->viewport(), &hover);
        QVERIFY(shown_tip());
        QCOMPARE(shown_tip()->text(), words);
        // Not on a line without one.
        QTextCursor on_plain(log_block(window, QStringLiteral("[Startup] Downloading")));
        // This cursor stands at the very start of its line, so the point is moved 4 pixels to the
        // right to land on the text.
        const QPoint plain_at = window.log->cursorRect(on_plain).center() + QPoint(4, 0);
        QHelpEvent plain_hover(QEvent::ToolTip, plain_at, window.log->viewport()->mapToGlobal(plain_at));
        QCoreApplication::sendEvent(window.log->viewport(), &plain_hover);
        // The tip from the first hover has to be gone as well: hovering a line without a tooltip
        // must take down the one still showing.
        QVERIFY(!shown_tip());
    }

    // A reason of 1 MB shows cut with its length; the mirror and the saved log keep it whole.
    void long_reason_shows_bounded()
    {
        const std::vector<std::uint8_t> reason(1'000'000, 'r');
        // The fault carries the whole reason as event bytes, so the cut has to happen somewhere
        // between the device's event and the pane.
        Feld::Sim::AddFault(outcome("ImageDownload.StartDownload", Events::DOWNLOAD_FAIL_TRANSFER_ABORT,
            EventSpec::Form::INT_BYTES, 5, 0, reason));
        WindowRig rig({ "a" });
        QVERIFY(rig.wait_for_download());

        const QTextBlock line = log_block(*rig.window, QStringLiteral("[Startup] FAIL - "));
        // The 40 leaves room beyond the bound for the length note that a cut text ends with.
        QVERIFY(line.text().size() <= FailureWords::kDisplayBound + 40);
        QVERIFY2(line.text().endsWith(QStringLiteral(" characters)")), qPrintable(line.text().right(60)));
        const QString words = rig.window->status_fields->failure->text();
        QVERIFY(words.startsWith(QStringLiteral("Transfer of 'a' aborted after 5 bytes: rrr")));
        QVERIFY(words.size() <= FailureWords::kDisplayBound + 40);

        // The dialog's answer has to be set before save_log() is called, since the recorded
        // prompts give it back when the window asks for a file name.
        QTemporaryDir dir;
        rig.prompts.save_answer = dir.filePath(QStringLiteral("log.txt"));
        rig.window->save_log();
        QFile saved(rig.prompts.save_answer);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        // Looks for one unbroken run of a million letters. A log saved from the cut text in the
        // pane could not contain it.
        QVERIFY(saved.readAll().contains(QByteArray(1'000'000, 'r')));
    }

    void playback_states_data()
    {
        // The clock and trigger columns hold the entries of the combo boxes letter for letter,
        // because the test selects them by their text.
        QTest::addColumn<QString>("clock");
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<QString>("playing");

        QTest::newRow("continuous") << "Image file clock"
                                    << "Continuous"
                                    << "Playing 'first', image file clock, continuous trigger";
        QTest::newRow("external gate") << "Image file clock"
                                       << "External gate"
                                       << "Playing 'first', image file clock, armed on the external trigger";
        QTest::newRow("user clock") << "User defined"
                                    << "Continuous"
                                    << "Playing 'first', user clock 100.000 kHz, continuous trigger";
    }

    void playback_states()
    {
        QFETCH(QString, clock);
        QFETCH(QString, trigger);
        QFETCH(QString, playing);
        WindowRig rig({ "first", "second" });
        QVERIFY(rig.wait_for_download());
        const ElidedLabel* images = rig.window->status_fields->images;
        // On a combo box that is not editable, setCurrentText does nothing when no entry matches.
        // A renamed entry would therefore show up as a wrong playing text below.
        rig.window->cmb_clock_source->setCurrentText(clock);
        rig.window->cmb_trigger->setCurrentText(trigger);

        rig.window->btn_play->click();
        // Playback starts on a thread of its own, so the text is polled rather than read straight
        // after the click.
        QTRY_COMPARE_WITH_TIMEOUT(images->text(), playing, WindowRig::kWaitMs);
        QVERIFY(images->accessibleName().contains(QStringLiteral("'first'")));
        // Another image chosen in the selector does not change what plays.
        rig.window->cmb_images->setCurrentIndex(1);
        QCOMPARE(images->text(), playing);

        rig.window->btn_stop->click();
        // The play thread has to be gone before the text is read: only then does the field
        // describe what the device still has to finish.
        QTRY_VERIFY_WITH_TIMEOUT(!rig.window->play_thread(), WindowRig::kWaitMs);
        if (trigger == QStringLiteral("External gate")) {
            // The gate's time is the device's: the pass's end is not known, so a Stop still has work.
            QCOMPARE(images->text(),
                QStringLiteral("Stopping 'first' at the end of its pass on the external clock or gate; Stop with "
                               "Immediate ends it now"));
            QVERIFY(rig.window->btn_stop->isEnabled());
            // The same button now sends a different request: the first press waited for the end of
            // the pass, this one ends it at once and so lets the field get back to "Images ready".
            rig.window->cmb_stop_style->setCurrentText(QStringLiteral("Immediate"));
            rig.window->btn_stop->click();
        }
        QTRY_COMPARE_WITH_TIMEOUT(images->text(), QStringLiteral("Images ready"), WindowRig::kWaitMs);
        // The spoken name must drop the image as well, or a screen reader would go on announcing
        // something that has ended.
        QVERIFY(!images->accessibleName().contains(QStringLiteral("first")));
        QVERIFY(!rig.window->btn_stop->isEnabled());
    }

    // A Stop the device refused leaves the image playing: the window says so, keeps Stop on, and a
    // further press reaches the device.
    void refused_stop_is_not_idle()
    {
        WindowRig rig({ "first" });
        QVERIFY(rig.wait_for_download());
        rig.window->btn_play->click();
        // Asks the simulated player itself, so the Stop below is known to meet an image that is
        // really playing.
        QTRY_COMPARE_WITH_TIMEOUT(
            Feld::Sim::Device("SIM0").Player().mode, Feld::Sim::PlayerState::Mode::PLAYING, WindowRig::kWaitMs);
        // Waits for the log line of the start too. Otherwise it could arrive after the clear below
        // and upset the exact list of lines compared further down.
        QTRY_VERIFY_WITH_TIMEOUT(!window_log(*rig.window, { "[Play]" }).isEmpty(), WindowRig::kWaitMs);
        // Added only once playback runs, and it stays in force until ClearFaults below, so each
        // Stop up to then is refused.
        Feld::Sim::AddFault(raise_fault("ImagePlayer.Stop", "Stop refused: link busy"));
        rig.window->log->clear();

        rig.window->btn_stop->click();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.window->play_thread(), WindowRig::kWaitMs);

        // The whole log is compared, order included: the refusal is logged before the line that
        // says a stop was requested, and the same reason comes back when playback finishes as
        // FAIL.
        QCOMPARE(window_log(*rig.window),
            QStringList({ "[UI] Stop pressed.", "[Stop] Stop request failed: Stop refused: link busy",
                "[Stop] Stop requested (Graceful)...", "[UI] Playback finished: FAIL - Stop refused: link busy" }));
        const ElidedLabel* images = rig.window->status_fields->images;
        QCOMPARE(images->text(), QStringLiteral("Stop of 'first' failed: it may still be playing, press Stop again"));
        QVERIFY(rig.window->btn_stop->isEnabled());
        QCOMPARE(rig.window->status_fields->failure->text(), QStringLiteral("Stop refused: link busy"));
        // The simulated device is the witness here: the play thread has ended, yet the image goes
        // on playing, which is why the window must not read as idle.
        QCOMPARE(Feld::Sim::Device("SIM0").Player().mode, Feld::Sim::PlayerState::Mode::PLAYING);

        // With the fault lifted, the second press can get through, which it could only do because
        // Stop had stayed enabled.
        Feld::Sim::ClearFaults();
        rig.window->cmb_stop_style->setCurrentText(QStringLiteral("Immediate"));
        rig.window->btn_stop->click();
        // Checked without waiting: an immediate stop has reached the device by the time click()
        // returns. The window's text follows a little later, so the next line polls for it.
        QCOMPARE(Feld::Sim::Device("SIM0").Player().mode, Feld::Sim::PlayerState::Mode::IDLE);
        QTRY_COMPARE_WITH_TIMEOUT(images->text(), QStringLiteral("Images ready"), WindowRig::kWaitMs);
        QVERIFY(!rig.window->btn_stop->isEnabled());
        QVERIFY(rig.window->btn_play->isEnabled());
    }

    // A graceful Stop ends with the pass under way: the window reads stopping until the device has
    // played it out, and an operator can still stop at once meanwhile.
    void graceful_stop_reads_stopping_until_the_pass_ends()
    {
        // 500 points at 0.1 kHz: a pass of 5 s.
        WindowRig rig({ "long" }, false, 1.0, 500);
        QVERIFY(rig.wait_for_download());
        rig.window->cmb_clock_source->setCurrentText(QStringLiteral("User defined"));
        // 0.1 kHz is 100 points a second, so the 500 points take 500 / 100 = 5 s.
        rig.window->spn_user_clk_khz->setValue(0.1);
        rig.window->btn_play->click();
        QTRY_VERIFY_WITH_TIMEOUT(!window_log(*rig.window, { "[Play]" }).isEmpty(), WindowRig::kWaitMs);
        // Lets the pass get going, so that the Stop lands inside it with up to about 4 s still to
        // play.
        QTest::qWait(1000);

        rig.window->btn_stop->click();
        // The thread ends and reports "OK - Stopped." while the device is still in its pass. The
        // end of the thread is therefore no sign that the device is idle.
        QTRY_VERIFY_WITH_TIMEOUT(!rig.window->play_thread(), WindowRig::kWaitMs);
        QVERIFY(window_log(*rig.window).contains(QStringLiteral("[UI] Playback finished: OK - Stopped.")));

        const ElidedLabel* images = rig.window->status_fields->images;
        QCOMPARE(images->text(), QStringLiteral("Stopping 'long'"));
        QVERIFY(rig.window->btn_stop->isEnabled());
        // Whenever the window reads idle again, the device has ended the pass.
        bool early = false;
        // Declared after the flag and the field pointer that its slot uses by reference, so it is
        // destroyed first and cannot fire on variables that are gone.
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] {
            if (images->text() == QStringLiteral("Images ready")
                && Feld::Sim::Device("SIM0").Player().mode != Feld::Sim::PlayerState::Mode::IDLE)
                early = true;
        });
        // Ticks every 5 ms inside the event loop that the next line runs. If the field turned to
        // "Images ready" at 3 s with the player still in its pass, a tick would set `early`, and
        // nothing sets it back.
        watch.start(5);
        QTRY_COMPARE_WITH_TIMEOUT(images->text(), QStringLiteral("Images ready"), WindowRig::kWaitMs);
        QVERIFY(!early);
        QCOMPARE(Feld::Sim::Device("SIM0").Player().mode, Feld::Sim::PlayerState::Mode::IDLE);
        QVERIFY(!rig.window->btn_stop->isEnabled());
    }

    // The window colours a failure and fills the status field from the report's own fields, so a
    // line of a form it has never seen is shown as a failure all the same.
    void failure_from_the_report_not_the_text()
    {
        WindowRig rig({ "a" });
        Failure failure;
        failure.kind = FailureKind::DeviceRefused;
        failure.words = QStringLiteral("The widget foundry is closed.");
        // Sends the report through the session to the window's own handler. Its text has none of
        // the usual prefixes such as "[Startup] FAIL", so only the attached Failure can mark it.
        rig.session->report_to([&rig](const Report& line) { rig.window->_log_report(line); },
            failure_report(QStringLiteral("Something new went wrong"), failure));

        const QTextBlock line = log_block(*rig.window, QStringLiteral("Something new went wrong"));
        QVERIFY(line.isValid());
        const QTextCharFormat format = line.begin().fragment().charFormat();
        QCOMPARE(format.foreground().color(), UiColours::error(rig.window->log->palette()));
        QCOMPARE(format.toolTip(), QStringLiteral("The widget foundry is closed."));
        QCOMPARE(rig.window->status_fields->failure->text(), QStringLiteral("The widget foundry is closed."));
        // And a line that merely looks like a failure is not one.
        rig.window->_log(QStringLiteral("[AMP] Failed: only words"));
        // Despite the word "Failed", this line came through `_log` with no Failure attached, so it
        // gets no tooltip.
        QVERIFY(log_block(*rig.window, QStringLiteral("[AMP] Failed: only words"))
                    .begin()
                    .fragment()
                    .charFormat()
                    .toolTip()
                    .isEmpty());
        // The field still holds the earlier failure: an ordinary line neither replaces nor clears
        // it.
        QCOMPARE(rig.window->status_fields->failure->text(), QStringLiteral("The widget foundry is closed."));
    }

    // A compensation failure keeps its box and also becomes the last failure, in plain words.
    void compensation_failure_in_the_failure_field()
    {
        WindowRig rig({ "a" });
        QTemporaryDir dir;
        // write_lut gives back the path of the file it wrote, and the recorded file dialog answers
        // with that path when the tab asks which table to load.
        rig.prompts.file_answer = write_lut(dir, QStringLiteral("global.lut"), LutShape { true, 4, 20, 200, 3, {} });
        CompensationWidget* tab = rig.window->comp_widget;
        tab->load_lut();
        // The table downloads and the read-back then fails. The value 0 in the event turns up as
        // "error=0" in the box and as "device error 0" in the status field.
        Feld::Sim::AddFault(outcome("CompensationTableDownload.StartVerify", Feld::CompensationEvents::VERIFY_FAIL,
            EventSpec::Form::DOUBLE, 0, 0));

        // The click returns only when the download has ended, so the checks below need no waiting.
        tab->btn_download->click();

        QCOMPARE(rig.prompts.messages.size(), 1);
        QCOMPARE(rig.prompts.messages[0].text, QStringLiteral("Verify failed for global LUT: verify_fail (error=0)"));
        // One failure, two wordings: the box keeps the technical text, while the status field says
        // what it means for the table now in the device.
        QCOMPARE(rig.window->status_fields->failure->text(),
            QStringLiteral("Read-back of the global LUT differs from the file (device error 0); the device holds a "
                           "table that was not verified."));
    }

    void compensation_step_while_it_waits()
    {
        WindowRig rig({ "a" });
        QTemporaryDir dir;
        rig.prompts.file_answer = write_lut(dir, QStringLiteral("global.lut"), LutShape { true, 4, 20, 200, 3, {} });
        CompensationWidget* tab = rig.window->comp_widget;
        tab->load_lut();
        // Makes sure a table is loaded, since without one the click below would have nothing to
        // download and the field would stay empty for the wrong reason.
        QVERIFY(tab->loaded_lut());
        Feld::Sim::FaultRule slow;
        slow.op = "CompensationTableDownload.StartDownload";
        // The delay holds the start of the download for 400 ms, long enough for the field to be
        // looked at in the meantime.
        slow.action = Feld::Sim::FaultAction::DELAY;
        slow.delay = std::chrono::milliseconds(400);
        Feld::Sim::AddFault(slow);
        const ElidedLabel* field = rig.window->status_fields->compensation;
        QString spoken_while_waiting;
        // Fires 150 ms into the 400 ms delay. It can do so only if events are still handled while
        // the click waits, so this also shows that the window stays responsive during a download.
        QTimer::singleShot(150, tab, [&] { spoken_while_waiting = field->accessibleName(); });

        tab->btn_download->click();

        QVERIFY2(
            spoken_while_waiting.contains(QStringLiteral("download global LUT")), qPrintable(spoken_while_waiting));
        QVERIFY(field->text().isEmpty());
        // isHidden() reads the field's own flag. isVisible() would be false here in any case, as
        // this test never shows the window.
        QVERIFY(field->isHidden());
    }

    void saved_log_has_local_times()
    {
        WindowRig rig({ "a" });
        QVERIFY(rig.wait_for_download());
        QTemporaryDir dir;
        rig.prompts.save_answer = dir.filePath(QStringLiteral("activity.log"));

        rig.window->save_log();

        QCOMPARE(rig.prompts.save_dialogs.size(), 1);
        QFile saved(rig.prompts.save_answer);
        QVERIFY(saved.open(QIODevice::ReadOnly | QIODevice::Text));
        // The activity lines: between the header and the compensation section, each marked "# ".
        QStringList lines;
        for (const QString& line : QString::fromUtf8(saved.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            // This check has to come before the next one: the heading itself starts with "# ", so
            // it would otherwise be skipped as a header line and the compensation actions would be
            // read on as activity.
            if (line == QStringLiteral("# Compensation actions"))
                break;
            if (!line.startsWith(QStringLiteral("# ")))
                lines << line;
        }
        const QStringList logged = window_log(*rig.window);
        // Checked before the loop, which uses one index for both lists.
        QCOMPARE(lines.size(), logged.size());
        // Group 1 is the whole time with its zone, group 2 the zone inside it, either Z or an
        // offset such as +02:00, and group 3 the logged text. That is why the text is captured(3),
        // not captured(2).
        static const QRegularExpression stamped(
            QStringLiteral("^(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d)) (.*)$"));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QRegularExpressionMatch match = stamped.match(lines[i]);
            QVERIFY2(match.hasMatch(), qPrintable(lines[i]));
            QCOMPARE(match.captured(3), logged[i]);
            // The pattern checks only the shape and would accept a month 13, so the time is parsed
            // as well.
            QVERIFY(QDateTime::fromString(match.captured(1), Qt::ISODateWithMs).isValid());
        }
        QVERIFY(rig.prompts.messages.isEmpty());
    }

    // The saved log is a record of the session: what ran, on which system, with which project and
    // when, then the lines, then the compensation actions, which the pane never shows.
    void saved_log_is_a_session_record()
    {
        WindowRig rig({ "a" });
        QVERIFY(rig.wait_for_download());
        QTemporaryDir dir;
        const QString project = dir.filePath(QStringLiteral("bench/demo.fip"));
        // Only the path is handed over; the test makes neither the folder nor the file. The field
        // shows the bare file name and the tooltip the full path.
        rig.window->set_project_file(project);
        QCOMPARE(rig.window->status_fields->project->text(), QStringLiteral("Project: demo.fip"));
        QVERIFY(rig.window->status_fields->project->toolTip().contains(QDir::toNativeSeparators(project)));

        // A failed download in the Compensation tab (a table the device refuses to start).
        rig.prompts.file_answer = write_lut(dir, QStringLiteral("four.lut"), { true, 4, 50, 150, 3, {} });
        rig.window->comp_widget->btn_load->click();
        Feld::Sim::FaultRule refused;
        refused.op = "CompensationTableDownload.StartDownload";
        // The call returns false and no event follows, so the action recorded at the end names the
        // refused call and not a device event.
        refused.action = Feld::Sim::FaultAction::RETURN_FALSE;
        Feld::Sim::AddFault(refused);
        rig.window->comp_widget->btn_download->click();
        QVERIFY(window_log(*rig.window, { "Download of" }).isEmpty()); // the pane keeps its own lines

        // The answer has no ending, so the file is looked for below as session.log.
        rig.prompts.save_answer = dir.filePath(QStringLiteral("session"));
        rig.window->save_log();
        QFile saved(dir.filePath(QStringLiteral("session.log")));
        QVERIFY(saved.open(QIODevice::ReadOnly | QIODevice::Text));
        // Empty lines are kept, because the checks below go by position. With 10 logged lines, 0
        // to 4 are the header, 5 is blank, 6 to 15 are the log, 16 is blank, 17 is the heading and
        // 18 the first action.
        const QStringList lines = QString::fromUtf8(saved.readAll()).split(QLatin1Char('\n'));
        const QStringList logged = window_log(*rig.window);

        // value() gives an empty string past the end, so a file that is too short fails the
        // comparison instead of crashing the test.
        QCOMPARE(lines.value(0), QStringLiteral("# Ardley Controller " ARDLEY_PROJECT_VERSION));
        QVERIFY2(lines.value(1).startsWith(QStringLiteral("# System: SIM0  |  ")), qPrintable(lines.value(1)));
        QVERIFY2(lines.value(2).startsWith(QStringLiteral("# Firmware: ")), qPrintable(lines.value(2)));
        QCOMPARE(lines.value(3), QStringLiteral("# Project: ") + QDir::toNativeSeparators(project));
        static const QRegularExpression span(QStringLiteral("^# Lines: (\\S+) to (\\S+)$"));
        const QRegularExpressionMatch times = span.match(lines.value(4));
        QVERIFY2(times.hasMatch(), qPrintable(lines.value(4)));
        // The header's span must repeat the times of the first and last log lines, each being the
        // first word of its line.
        QCOMPARE(times.captured(1), lines.value(6).section(QLatin1Char(' '), 0, 0));
        QCOMPARE(times.captured(2), lines.value(5 + logged.size()).section(QLatin1Char(' '), 0, 0));
        QCOMPARE(lines.value(5), QString());
        QCOMPARE(lines.value(6 + logged.size()), QString());
        QCOMPARE(lines.value(7 + logged.size()), QStringLiteral("# Compensation actions"));
        const QString action = lines.value(8 + logged.size());
        QVERIFY2(action.endsWith(
                     QStringLiteral(" Download of four.lut failed: StartDownload returned False for global LUT")),
            qPrintable(action));
    }

    void saved_log_name_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("written");
        QTest::newRow("no ending") << "activity"
                                   << "activity.log";
        QTest::newRow("a dot only") << "activity."
                                    << "activity.log";
        QTest::newRow("an ending of its own") << "activity.txt"
                                              << "activity.txt";
        // The dot in the folder's name must not count as an ending: the file is still "activity"
        // and gets its .log.
        QTest::newRow("a dotted folder, no ending") << "v1.2/activity"
                                                    << "v1.2/activity.log";
    }

    void saved_log_name()
    {
        QFETCH(QString, answer);
        QFETCH(QString, written);
        WindowRig rig({ "a" }, true);
        QTemporaryDir dir;
        // Made for every row, though only the last one writes there, so the file count below can
        // look into both folders each time.
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("v1.2")));
        rig.prompts.save_answer = dir.filePath(answer);
        rig.window->save_log();
        QVERIFY(rig.prompts.messages.isEmpty());
        // Exactly one file in the two folders together, so none is left behind under the name as
        // typed or in the wrong folder.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).size()
                + QDir(dir.filePath(QStringLiteral("v1.2"))).entryList(QDir::Files).size(),
            1);
        QVERIFY(QFileInfo::exists(dir.filePath(written)));
    }

    // A counter's field asks for its whole text: its minimum follows each new text and font, as a
    // field made afresh with them would ask.
    void kept_whole_minimum_follows_text_and_font()
    {
        ElidedLabel label(nullptr, 4);
        label.set_keep_whole(true);
        label.setText(QStringLiteral("Images: 1/200"));
        const int narrow = label.minimumSizeHint().width();
        label.setText(QStringLiteral("Images: downloading 100/200"));
        const int wide = label.minimumSizeHint().width();
        QVERIFY(wide > narrow);
        QFont bigger = label.font();
        bigger.setPointSizeF(bigger.pointSizeF() * 2);
        label.setFont(bigger);
        QVERIFY(label.minimumSizeHint().width() > wide);

        // This label gets its font first and its text last, the other way round from the one
        // above. Equal minimums show that neither the order nor the earlier, shorter text leaves a
        // trace.
        ElidedLabel fresh(nullptr, 4);
        fresh.set_keep_whole(true);
        fresh.setFont(bigger);
        fresh.setText(label.text());
        QCOMPARE(label.minimumSizeHint(), fresh.minimumSizeHint());
    }

    // What a field paints: its first line, whole when it fits and cut with an ellipsis when not,
    // also after its font grows.
    void shown_text_fits_its_room_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("doubled_font");
        QTest::addColumn<bool>("whole");
        QTest::newRow("short") << QStringLiteral("Images: 3/200") << false << true;
        QTest::newRow("first line of two") << QStringLiteral("Images: 3/200\nsecond line") << false << true;
        QTest::newRow("long") << QString(300, QLatin1Char('W')) << false << false;
        QTest::newRow("short, font doubled") << QStringLiteral("Images: downloading 3/200") << true << false;
    }

    void shown_text_fits_its_room()
    {
        QFETCH(QString, text);
        QFETCH(bool, doubled_font);
        QFETCH(bool, whole);
        ElidedLabel label;
        label.setText(text);
        const QString first_line = text.section(QLatin1Char('\n'), 0, 0);
        // Makes the label 20 pixels wider than its first line in the present font, so the line
        // fits whole to begin with.
        label.resize(QFontMetrics(label.font()).horizontalAdvance(first_line) + 20, 30);
        QCOMPARE(label.shown_text(), first_line); // measured in the first font
        if (doubled_font) {
            // Doubled type needs about twice the width, while the label keeps its size, so the
            // text that fitted a moment ago has to be cut.
            QFont bigger = label.font();
            bigger.setPointSizeF(bigger.pointSizeF() * 2);
            label.setFont(bigger);
        } else if (!whole) {
            // 300 wide letters cannot fit into 200 pixels, whatever the font.
            label.resize(200, 30);
        }
        const QString shown = label.shown_text();
        QCOMPARE(shown == first_line, whole);
        QVERIFY(label.fontMetrics().horizontalAdvance(shown) <= label.contentsRect().width());
        // A field is cut with the single character U+2026, unlike the message boxes further down,
        // which use three dots.
        if (!whole)
            QVERIFY(shown.endsWith(QChar(0x2026)));
    }

    // Names and models of any length: the window's minimum stays that of short ones, and the
    // whole texts are in tooltips.
    void no_text_widens_the_window_data()
    {
        QTest::addColumn<int>("length");
        QTest::newRow("205 characters") << 205;
        QTest::newRow("65535 characters") << 65535;
    }

    void no_text_widens_the_window()
    {
        QFETCH(int, length);
        const QString long_text(length, QLatin1Char('W'));
        Feld::Sim::SystemSpec system = fast_system("SIM0", long_text.toStdString());
        system.ctlr_model = long_text.toStdString();
        // Replaces the world that init() set up, and has to come before the rigs, which take their
        // system from it.
        reset_world({ system });
        // Combo boxes measure their entries once shown.
        const auto shown_width = [](WindowRig& rig) {
            rig.window->show();
            // Opens the About page, because the label with the long model is there and its width
            // has to count in the minimum.
            rig.window->show_page(rig.window->about_widget);
            return QTest::qWaitForWindowExposed(rig.window.get()) ? rig.window->minimumSizeHint().width() : -1;
        };
        WindowRig short_rig({ "a" });
        const int usual = shown_width(short_rig);
        // Only the image's name is limited, to 4000 characters: the first row uses 205 of them,
        // the second 4000, while the device's texts keep their full 65535.
        WindowRig rig({ long_text.left(std::min(length, 4000)) });

        QCOMPARE(shown_width(rig), usual);
        QCOMPARE(rig.window->sizeHint().width(), short_rig.window->sizeHint().width());
        // Looks for the first 200 characters only, which both rows have, because a tooltip may
        // itself be cut.
        QVERIFY(rig.window->cmb_images->itemData(0, Qt::ToolTipRole).toString().contains(long_text.left(200)));
        QVERIFY(rig.window->status_fields->system->toolTip().contains(long_text.left(200)));
        // Shown, selected and read aloud as the device gave it: nothing inserted to wrap it.
        const QString model = rig.window->about_widget->lbl_device_model->text();
        // The label may show four times the usual bound, but no more, so even the device's 65535
        // characters come out at a limited length.
        QCOMPARE(model, FailureWords::bounded(long_text, 4 * FailureWords::kDisplayBound));
        QCOMPARE(rig.window->about_widget->lbl_device_model->toolTip(),
            FailureWords::bounded(long_text, 4 * FailureWords::kDisplayBound));
        // U+200B is a zero-width space, an invisible place to break a line. It would come along
        // whenever the text is copied.
        for (const QString& tip : { rig.window->about_widget->lbl_device_model->toolTip(),
                 rig.window->cmb_images->itemData(0, Qt::ToolTipRole).toString() })
            QVERIFY(!tip.contains(QChar(0x200B)));
    }

    // A box shows a long text cut, and the whole of it in its details; a short one as it is.
    void box_texts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");

        QTest::newRow("short") << "Selected LUT file is not valid."
                               << "Selected LUT file is not valid.";
        // One endless line is limited by its length: the first 300 characters stay, followed by
        // the full count.
        QTest::newRow("300 KB in one line")
            << QString(300'000, QLatin1Char('e')) << QString(300, QLatin1Char('e')) + "... (300,000 characters)";
        // 99 times "x" with a line break plus a last "x" makes 100 lines. 40 of them are shown, 39
        // from the repeat and one more, followed by the count of lines.
        const QString many_lines = QStringLiteral("x\n").repeated(99) + "x";
        QTest::newRow("100 short lines") << many_lines << QStringLiteral("x\n").repeated(39) + "x\n... (100 lines)";
    }

    void box_texts()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        RecordingPrompts prompts;

        error_box(prompts, text);

        QCOMPARE(prompts.messages.size(), 1);
        QCOMPARE(prompts.messages[0].text, shown);
        // The details stay empty when nothing was cut, so a short message is not shown twice.
        QCOMPARE(prompts.messages[0].details, shown == text ? QString() : text);
    }

    void unwritable_log_file_is_reported()
    {
        WindowRig rig({ "a" });
        QTemporaryDir dir;
        // The folders in this path do not exist, so the file cannot be opened for writing.
        rig.prompts.save_answer = dir.filePath(QStringLiteral("no/such/dir/activity.log"));

        rig.window->save_log();

        QCOMPARE(rig.prompts.messages.size(), 1);
        QCOMPARE(rig.prompts.messages[0].level, Prompts::Level::Critical);
        // The answer already ends in .log, so the path named in the box is the one chosen, letter
        // for letter.
        QVERIFY(rig.prompts.messages[0].informative.contains(rig.prompts.save_answer));
    }
};

// Supplies main() with the application object that widgets need. The include below it is required
// because the Q_OBJECT class is defined in a .cpp file, where its generated code has to be
// compiled along with it.
QTEST_MAIN(TestStatusBar)
#include "tst_statusbar.moc"
