// SPDX-License-Identifier: GPL-3.0-or-later
// The device selection dialog: its listing states, connecting with the Open() recovery and the
// synthesiser check, the failure texts, the hidden key sequence, and the first show.

#include "RecordingPrompts.h"
#include "SimWorld.h"
#include "device/FailureWords.h"
#include "ui/DeviceSelectDialog.h"
#include "ui/WholeText.h"
#include "ui/WrapLabel.h"

#include <feld/System.h>
#include <feld/sim/Simulator.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <string>
#include <vector>

namespace {

using Feld::Sim::FaultAction;
using Feld::Sim::FaultRule;
using Feld::Sim::SystemSpec;

// Runs the device dialog against a simulated device library whose systems, faults and call journal
// are global state, so each test first resets that world. Building the dialog already runs a scan:
// faults meant for the listing are set before it, faults meant for a connect after it. Tests then
// press buttons or send keys and read the widgets, the boxes gathered by RecordingPrompts,
// outcome() and the simulator's own view of which systems are connected. Data rows describe faults
// with the small struct below, which add_faults() turns into simulator rules.
struct Fault {
    QString op;
    QString port; // empty: any
    // Counts calls from 1: the connect rows use 1 for the first Connect() and 2 for the one after
    // Open(). Rows that mean no particular call leave it at 0.
    int occurrence = 0;
    FaultAction action = FaultAction::RAISE;
    // The error text of a RAISE fault, which the dialog is expected to show word for word. The
    // RETURN_FALSE row leaves it empty.
    QString text;
};

// Adds to the rules already set and clears none, so a row can combine faults, such as a failing
// Connect() with a failing Open().
void add_faults(const QList<Fault>& faults)
{
    for (const Fault& f : faults) {
        FaultRule rule = raise_fault(f.op.toStdString(), f.text.toStdString(), f.occurrence);
        // raise_fault() serves here as the builder for both kinds of fault; without this
        // assignment a RETURN_FALSE row would not get the action it asks for.
        rule.action = f.action;
        if (!f.port.isEmpty())
            rule.port = f.port.toStdString();
        Feld::Sim::AddFault(rule);
    }
}

// Gives the item texts in list order, so that one comparison checks the number, the order and the
// wording of the entries.
QStringList entries(const QComboBox* combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts << combo->itemText(i);
    return texts;
}

enum class World { TwoSystems, NoSystems, ScanFails };

// ScanFails keeps one system in the world, so that an empty list there comes from the failing scan
// and not from a lack of devices.
void make_world(World world)
{
    switch (world) {
    case World::TwoSystems:
        reset_world({ fast_system("SIM0"), fast_system("SIM1") });
        break;
    case World::NoSystems:
        reset_world({});
        break;
    case World::ScanFails:
        reset_world({ fast_system("SIM0") });
        Feld::Sim::AddFault(raise_fault("Scan", "bus error"));
        break;
    }
}

} // namespace

// The macro has to stand at global scope, outside the unnamed namespace, and before the first use
// of the type as a test data column. Declaring Fault is enough for QList<Fault> as well.
Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(World)

class TestDeviceSelectDialog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QTest calls this after each data row, also after one that failed, so a fault set for one row
    // cannot reach the next.
    void cleanup() { Feld::Sim::ClearFaults(); }

    // The rows separate two kinds of failure: one during the scan leaves the list empty and puts
    // the error in the status, while one during the making of a label only puts a placeholder into
    // that entry.
    void listing_data()
    {
        QTest::addColumn<std::vector<SystemSpec>>("systems");
        QTest::addColumn<QList<Fault>>("faults");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("entries");

        const std::vector<SystemSpec> two { fast_system("SIM0"), fast_system("SIM1") };
        const QString found_two = QStringLiteral("Found 2 device(s). Select one and click Connect.");
        QTest::newRow("two systems") << two << QList<Fault> {} << found_two
                                     << QStringList { "SIM0  |  Feld DDS-4", "SIM1  |  Feld DDS-4" };
        QTest::newRow("only the excluded model") << std::vector { fast_system("SIM0", "Pellix") } << QList<Fault> {}
                                                 << "No devices found." << QStringList {};
        // Only the exact spelling "Pellix" is left out. "PELLIX" stays, and the status counts what
        // remains after the exclusion: two systems in the world, one found.
        QTest::newRow("excluded model is matched by case")
            << std::vector { fast_system("SIM0", "Pellix"), fast_system("SIM1", "PELLIX") } << QList<Fault> {}
            << "Found 1 device(s). Select one and click Connect." << QStringList { "SIM1  |  PELLIX" };
        QTest::newRow("nothing found") << std::vector<SystemSpec> {} << QList<Fault> {} << "No devices found."
                                       << QStringList {};
        QTest::newRow("scan fails") << two << QList<Fault> { { "Scan", "", 0, FaultAction::RAISE, "bus error" } }
                                    << "Scan failed: bus error" << QStringList {};
        // One unreadable model loses the whole listing, the readable SIM0 included, because the
        // scan needs the model to decide on the exclusion.
        QTest::newRow("one model unreadable fails the scan")
            << two << QList<Fault> { { "FeldSynthesiser.Model", "SIM1", 0, FaultAction::RAISE, "model unreadable" } }
            << "Scan failed: model unreadable" << QStringList {};
        // A port that cannot be read costs only its own half of the label: the system is still
        // listed and counted, and its model still shown.
        QTest::newRow("port unreadable for the label")
            << two << QList<Fault> { { "ConnPort", "SIM0", 0, FaultAction::RAISE, "no port" } } << found_two
            << QStringList { "UnknownPort  |  Feld DDS-4", "SIM1  |  Feld DDS-4" };
        // The scan reads each model once; the label's read is the second.
        QTest::newRow("model unreadable for the label")
            << two << QList<Fault> { { "FeldSynthesiser.Model", "SIM1", 2, FaultAction::RAISE, "no model" } }
            << found_two << QStringList { "SIM0  |  Feld DDS-4", "SIM1  |  UnknownModel" };
        // The second Synth call on SIM0 is the label's, as with the model read above. Failing to
        // get the synthesiser gives the same placeholder as failing to read its model.
        QTest::newRow("synthesiser unreadable for the label")
            << two << QList<Fault> { { "Synth", "SIM0", 2, FaultAction::RAISE, "no synth" } } << found_two
            << QStringList { "SIM0  |  UnknownModel", "SIM1  |  Feld DDS-4" };
    }

    // The constructor's scan has finished when it returns, so the widgets can be checked at once,
    // without showing the dialog or running an event loop.
    void listing()
    {
        QFETCH(std::vector<SystemSpec>, systems);
        QFETCH(QList<Fault>, faults);
        QFETCH(QString, status);
        QFETCH(QStringList, entries);

        reset_world(systems);
        add_faults(faults);
        RecordingPrompts prompts;
        DeviceSelectDialog dialog(prompts);

        QCOMPARE(dialog.lbl_status->text(), status);
        // The fetched column hides the helper function of the same name; the leading :: reaches
        // the helper, as names in the unnamed namespace are visible from the global one.
        QCOMPARE(::entries(dialog.cmb_devices), entries);
        // Connect is offered exactly when there is something to select, and the first entry is
        // then selected already. Rescan and the list stay usable in either case, so that a failed
        // scan can be repeated.
        QCOMPARE(dialog.btn_connect->isEnabled(), !entries.isEmpty());
        QCOMPARE(dialog.cmb_devices->currentIndex(), entries.isEmpty() ? -1 : 0);
        QCOMPARE(dialog.selected_system() != nullptr, !entries.isEmpty());
        QVERIFY(dialog.btn_rescan->isEnabled());
        QVERIFY(dialog.cmb_devices->isEnabled());
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Select Device"));
        // Scan failures are told in the status label alone; a message box is kept for failed
        // connects.
        QVERIFY(prompts.messages.isEmpty());
    }

    // Looks into the middle of rescan(): a zero timer set beforehand fires while rescan()
    // processes events, after it has emptied the list and before it scans. Moving that event
    // processing, or clearing the list after it, fails this test.
    void rescan_empties_the_list_first()
    {
        reset_world({ fast_system("SIM0"), fast_system("SIM1") });
        RecordingPrompts prompts;
        DeviceSelectDialog dialog(prompts);
        QCOMPARE(dialog.cmb_devices->count(), 2);

        // Runs in the one event processing that comes before the scan.
        int count_before_scan = -1;
        QString status_before_scan;
        QTimer::singleShot(0, &dialog, [&] {
            count_before_scan = dialog.cmb_devices->count();
            status_before_scan = dialog.lbl_status->text();
        });
        // Set after the first scan has filled the list, so the two old entries would still be
        // there if a failing rescan did not remove them.
        Feld::Sim::AddFault(raise_fault("Scan", "bus error"));
        dialog.rescan();

        // The count starts at -1, so a timer that never fired shows up as -1 and is not taken for
        // an empty list.
        QCOMPARE(count_before_scan, 0);
        QCOMPARE(status_before_scan, QStringLiteral("Scanning for devices..."));
        QCOMPARE(dialog.cmb_devices->count(), 0);
        QCOMPARE(dialog.lbl_status->text(), QStringLiteral("Scan failed: bus error"));
        QVERIFY(!dialog.btn_connect->isEnabled());
        QVERIFY(!dialog.selected_system());

        // A failed scan must not be final: with the fault gone, the button fills the list again
        // and enables Connect.
        Feld::Sim::ClearFaults();
        dialog.btn_rescan->click();
        QCOMPARE(dialog.cmb_devices->count(), 2);
        QVERIFY(dialog.btn_connect->isEnabled());
    }

    // The rows follow the connect steps in order: Connect(), on failure Open() and a second
    // Connect(), then the validity check. The expected text shows which error is reported when
    // several occurred.
    void connect_data()
    {
        QTest::addColumn<QList<Fault>>("faults");
        QTest::addColumn<bool>("synth_valid");
        QTest::addColumn<QString>("failure"); // empty: the connect succeeds

        // Fails the first call only, so that the outcome of the row depends on Open() and on the
        // second Connect().
        const Fault connect_fails { "Connect", "", 1, FaultAction::RAISE, "link down" };
        QTest::newRow("connects") << QList<Fault> {} << true << "";
        QTest::newRow("Open() recovers, second Connect() succeeds") << QList<Fault> { connect_fails } << true << "";
        QTest::newRow("Open() fails too")
            << QList<Fault> { connect_fails, { "Open", "", 0, FaultAction::RAISE, "port busy" } } << true
            << "Connect() failed (link down); Open() also failed (port busy)";
        QTest::newRow("Open() returns false")
            << QList<Fault> { connect_fails, { "Open", "", 0, FaultAction::RETURN_FALSE, "" } } << true
            << "Connect() failed (link down); Open() returned False";
        // Once Open() has worked, only the error of the second Connect() is reported; "link down"
        // from the first no longer appears.
        QTest::newRow("second Connect() fails")
            << QList<Fault> { connect_fails, { "Connect", "", 2, FaultAction::RAISE, "handshake lost" } } << true
            << "handshake lost";
        QTest::newRow("synthesiser not valid")
            << QList<Fault> {} << false << "Synthesiser is not valid on this system (check interface/connection).";
        QTest::newRow("synthesiser check fails")
            << QList<Fault> { { "FeldSynthesiser.IsValid", "", 0, FaultAction::RAISE, "no answer" } } << true
            << "no answer";
    }

    // Connects to the second entry, not the preselected first, so that a dialog that ignored the
    // selection would be caught by the port in the outcome and by SIM0 being connected.
    void connect()
    {
        QFETCH(QList<Fault>, faults);
        QFETCH(bool, synth_valid);
        QFETCH(QString, failure);

        SystemSpec sim1 = fast_system("SIM1");
        sim1.synth_valid = synth_valid;
        reset_world({ fast_system("SIM0"), sim1 });
        RecordingPrompts prompts;
        DeviceSelectDialog dialog(prompts);
        dialog.cmb_devices->setCurrentIndex(1);
        // Set after the constructor's scan, so the faults act on what the click sets off and leave
        // the listing complete.
        add_faults(faults);

        dialog.btn_connect->click();

        if (failure.isEmpty()) {
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QVERIFY(prompts.messages.isEmpty());
            const DeviceChoice choice = dialog.outcome();
            QCOMPARE(choice.outcome, DeviceChoice::Outcome::Connected);
            QVERIFY(choice.system);
            QCOMPARE(choice.system->ConnPort(), std::string("SIM1"));
            QVERIFY(Feld::Sim::Device("SIM1").Connected());
        } else {
            // Rejected is also the result a QDialog has before it ends, so this says that the
            // dialog was not accepted, not that it was closed.
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
            QCOMPARE(prompts.messages.size(), 1);
            const auto& box = prompts.messages.first();
            QCOMPARE(box.level, Prompts::Level::Critical);
            QCOMPARE(box.parent, &dialog);
            QCOMPARE(box.title, QStringLiteral("Connect Failed"));
            QCOMPARE(box.text, failure);
            QCOMPARE(box.informative, QStringLiteral("System: SIM1  |  Feld DDS-4"));
            // The dialog stays as it was, and nothing was disconnected while it is open.
            QCOMPARE(entries(dialog.cmb_devices), QStringList({ "SIM0  |  Feld DDS-4", "SIM1  |  Feld DDS-4" }));
            QCOMPARE(dialog.cmb_devices->currentIndex(), 1);
            QVERIFY(dialog.btn_connect->isEnabled());
            QVERIFY(!journal_calls("SIM1").contains(QStringLiteral("Disconnect()")));
        }
        QVERIFY(!Feld::Sim::Device("SIM0").Connected());
    }

    // Clearing the selection leaves the button enabled, so the click does reach the connect code,
    // which has to cope with having no system.
    void connect_without_selection_does_nothing()
    {
        reset_world({ fast_system("SIM0") });
        RecordingPrompts prompts;
        DeviceSelectDialog dialog(prompts);
        dialog.cmb_devices->setCurrentIndex(-1);
        QVERIFY(dialog.btn_connect->isEnabled());

        dialog.btn_connect->click();

        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(prompts.messages.isEmpty());
        QVERIFY(!journal_calls("SIM0").contains(QStringLiteral("Connect()")));
    }

    void failed_check_is_disconnected_when_the_dialog_ends_data()
    {
        QTest::addColumn<bool>("trial");
        QTest::newRow("closed") << false;
        QTest::newRow("trial mode") << true;
    }

    // A system that connected but failed the validity check stays connected while the dialog is
    // open. It has to be released however the dialog ends without a connection, so both ways are
    // tried.
    void failed_check_is_disconnected_when_the_dialog_ends()
    {
        QFETCH(bool, trial);
        SystemSpec setup = fast_system("SIM0");
        setup.synth_valid = false;
        reset_world({ setup });
        RecordingPrompts prompts;
        DeviceSelectDialog dialog(prompts);
        dialog.btn_connect->click();
        QCOMPARE(prompts.messages.size(), 1);
        QVERIFY(Feld::Sim::Device("SIM0").Connected());

        if (trial) {
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            // simulateEvent() sends the bare key press. QTest::keyClick() with a Shift modifier
            // would also press and release Shift around each letter, and a new press of Shift
            // breaks the sequence.
            for (Qt::Key key : { Qt::Key_R, Qt::Key_W, Qt::Key_T })
                QTest::simulateEvent(&dialog, true, key, Qt::ShiftModifier, QString(QChar(key)), false);
        } else {
            dialog.btn_close->click();
        }
        const DeviceChoice choice = dialog.outcome();

        QCOMPARE(choice.outcome, trial ? DeviceChoice::Outcome::Trial : DeviceChoice::Outcome::Closed);
        QVERIFY(!choice.system);
        QVERIFY(!Feld::Sim::Device("SIM0").Connected());
    }

    // SIM1 and then SIM0 fail the check and stay connected, a rescan replaces the handles, and
    // SIM0 then connects. The clean-up must release SIM1 and leave SIM0 alone, though the handle
    // from SIM0's failed attempt is not the one returned.
    void the_returned_system_stays_connected_when_scans_make_new_handles()
    {
        // A library may hand out new handle objects for the same systems on every scan: the
        // clean-up of earlier attempts must still know the returned system by its port.
        SystemSpec sim1 = fast_system("SIM1");
        sim1.synth_valid = false;
        reset_world({ fast_system("SIM0"), sim1 });
        Feld::Sim::SetLibraryQuirks({ .fresh_handles_per_scan = true });
        // SIM0 fails its check once and passes later, which makes it both an earlier failed
        // attempt and the system returned. SIM1 is invalid by its specification and fails whenever
        // it is checked.
        FaultRule not_valid_once;
        not_valid_once.op = "FeldSynthesiser.IsValid";
        not_valid_once.port = "SIM0";
        not_valid_once.occurrence = 1;
        not_valid_once.action = FaultAction::RETURN_FALSE;
        Feld::Sim::AddFault(not_valid_once);
        RecordingPrompts prompts;
        DeviceSelectDialog dialog(prompts);

        dialog.cmb_devices->setCurrentIndex(1);
        dialog.btn_connect->click(); // SIM1: not valid, left connected
        dialog.cmb_devices->setCurrentIndex(0);
        dialog.btn_connect->click(); // SIM0: not valid this once
        QCOMPARE(prompts.messages.size(), 2);
        dialog.btn_rescan->click();
        dialog.cmb_devices->setCurrentIndex(0);
        dialog.btn_connect->click();
        const DeviceChoice choice = dialog.outcome();

        QCOMPARE(prompts.messages.size(), 2);
        QCOMPARE(choice.outcome, DeviceChoice::Outcome::Connected);
        QCOMPARE(choice.system->ConnPort(), std::string("SIM0"));
        QVERIFY(Feld::Sim::Device("SIM0").Connected());
        QVERIFY(!Feld::Sim::Device("SIM1").Connected());
        // Connected() alone would also hold after a disconnect followed by a new connect; the
        // journal shows that no disconnect took place at all.
        QVERIFY(!journal_calls("SIM0").contains(QStringLiteral("Disconnect()")));
    }

    // The sequence needs R, W and T as the last three keys within one hold of Shift. The rows vary
    // what comes before, between and around them, and check that Escape keeps its usual meaning.
    void key_sequence_data()
    {
        QTest::addColumn<World>("world");
        // Steps: "shift+"/"shift-" press/release Shift; a letter is that key, with Shift when held;
        // "ctrl" holds Control from then on; "esc" is Escape.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("ending"); // "trial", "open" or "rejected"

        const auto steps = [](const char* text) { return QString::fromLatin1(text).split(QLatin1Char(' ')); };
        QTest::newRow("R W T with Shift held") << World::TwoSystems << steps("shift+ R W T") << "trial";
        // The keys are R W W R W T: the first attempt fails at the second W, and the last three
        // are R W T, so a wrong start does not have to be undone first.
        QTest::newRow("only the last three letters count")
            << World::TwoSystems << steps("shift+ R W W R W T") << "trial";
        QTest::newRow("other modifiers may be held") << World::TwoSystems << steps("ctrl shift+ R W T") << "trial";
        QTest::newRow("with no devices") << World::NoSystems << steps("shift+ R W T") << "trial";
        QTest::newRow("after a failed scan") << World::ScanFails << steps("shift+ R W T") << "trial";
        // Each new press of Shift is itself a key event that arrives without the Shift modifier,
        // so it breaks the sequence just as another key without Shift does.
        QTest::newRow("Shift pressed anew for each letter")
            << World::TwoSystems << steps("shift+ R shift- shift+ W shift- shift+ T") << "open";
        QTest::newRow("a key without Shift breaks it")
            << World::TwoSystems << steps("shift+ R W shift- A shift+ T") << "open";
        QTest::newRow("another key with Shift breaks it") << World::TwoSystems << steps("shift+ R W A T") << "open";
        QTest::newRow("letters without Shift") << World::TwoSystems << steps("R W T") << "open";
        QTest::newRow("wrong order") << World::TwoSystems << steps("shift+ T W R") << "open";
        QTest::newRow("Escape still rejects") << World::TwoSystems << steps("shift+ R W shift- esc") << "rejected";
        QTest::newRow("Escape with no devices") << World::NoSystems << steps("esc") << "rejected";
    }

    // Plays the steps as single key events while tracking the held modifiers itself, because
    // simulateEvent() adds none of its own. The dialog must be the active window, or there would
    // be no focus widget to check.
    void key_sequence()
    {
        QFETCH(World, world);
        QFETCH(QStringList, steps);
        QFETCH(QString, ending);

        make_world(world);
        RecordingPrompts prompts;
        DeviceSelectDialog dialog(prompts);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        // Keys go where a keyboard's would: to the focus widget, which must be the dialog itself.
        QCOMPARE(QApplication::focusWidget(), &dialog);

        Qt::KeyboardModifiers held;
        for (const QString& step : steps) {
            if (step == QLatin1String("shift+")) {
                // The press of a modifier carries the modifiers held before it, and its release
                // those left after it. So the flag is set after the press here, and cleared before
                // the release below.
                QTest::simulateEvent(&dialog, true, Qt::Key_Shift, held, QString(), false);
                held |= Qt::ShiftModifier;
            } else if (step == QLatin1String("shift-")) {
                held &= ~Qt::ShiftModifier;
                QTest::simulateEvent(&dialog, false, Qt::Key_Shift, held, QString(), false);
            } else if (step == QLatin1String("ctrl")) {
                QTest::simulateEvent(&dialog, true, Qt::Key_Control, held, QString(), false);
                held |= Qt::ControlModifier;
            } else if (step == QLatin1String("esc")) {
                QTest::keyClick(&dialog, Qt::Key_Escape, held);
            } else {
                const QChar letter = step.at(0);
                // Qt's codes for the letter keys equal the capital letters' character codes, so
                // 'R' gives Qt::Key_R. The rows must therefore write letters as capitals, also for
                // keys pressed without Shift.
                const int key = letter.unicode();
                const QString text = held.testFlag(Qt::ShiftModifier) ? QString(letter) : QString(letter.toLower());
                QTest::simulateEvent(&dialog, true, key, held, text, false);
                // The press of the last letter may have ended the dialog, in which case its
                // release is not sent.
                if (dialog.isVisible())
                    QTest::simulateEvent(&dialog, false, key, held, text, false);
            }
        }

        const DeviceChoice choice = dialog.outcome();
        if (ending == QLatin1String("trial")) {
            QVERIFY(!dialog.isVisible());
            QVERIFY(dialog.trial_mode_requested());
            QCOMPARE(choice.outcome, DeviceChoice::Outcome::Trial);
        } else if (ending == QLatin1String("rejected")) {
            QVERIFY(!dialog.isVisible());
            QVERIFY(!dialog.trial_mode_requested());
            QCOMPARE(choice.outcome, DeviceChoice::Outcome::Closed);
        } else {
            QVERIFY(dialog.isVisible());
            QVERIFY(!dialog.trial_mode_requested());
        }
        QVERIFY(!choice.system);
    }

    // The splash is shown a second time by hand, and the dialog hidden and shown again: the splash
    // must then stay, which proves that only the first show closes it.
    void splash_is_closed_on_first_show_only()
    {
        reset_world({ fast_system("SIM0") });
        QWidget splash;
        splash.show();
        RecordingPrompts prompts;
        DeviceSelectDialog dialog(prompts, &splash);
        QVERIFY(splash.isVisible()); // up through the first scan

        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(!splash.isVisible());

        splash.show();
        dialog.hide();
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(splash.isVisible());
    }

    // The splash is created on the heap so that it can be deleted between the dialog's
    // construction and its first show. The dialog does not own it and must notice that it is gone.
    void splash_already_gone()
    {
        reset_world({ fast_system("SIM0") });
        auto* splash = new QWidget;
        RecordingPrompts prompts;
        DeviceSelectDialog dialog(prompts, splash);
        delete splash;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(dialog.isVisible());
    }

    // Enter acts on the default button, which only a shown dialog has.
    void enter_connects_data()
    {
        QTest::addColumn<std::vector<SystemSpec>>("systems");
        QTest::addColumn<int>("pick");
        QTest::addColumn<QString>("connected"); // empty: still open

        QTest::newRow("the picked system") << std::vector { fast_system("SIM0"), fast_system("SIM1") } << 1 << "SIM1";
        // With an empty list the pick is -1 and Connect is disabled, so Enter must leave the
        // dialog open and the status unchanged.
        QTest::newRow("nothing to connect") << std::vector<SystemSpec> {} << -1 << "";
    }

    void enter_connects()
    {
        QFETCH(std::vector<SystemSpec>, systems);
        QFETCH(int, pick);
        QFETCH(QString, connected);
        reset_world(systems);
        RecordingPrompts prompts;
        DeviceSelectDialog dialog(prompts);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        dialog.cmb_devices->setCurrentIndex(pick);
        // Drops the entries of the constructor's scan, so that any Scan found in the journal below
        // was caused by Enter.
        Feld::Sim::ClearJournal();

        QTest::keyClick(&dialog, Qt::Key_Return);

        // Push buttons in a QDialog can take Enter by default, so Rescan might react in place of
        // Connect, most easily when Connect is disabled.
        for (const Feld::Sim::JournalEntry& entry : Feld::Sim::Journal())
            QVERIFY2(entry.op != "Scan", "Enter rescanned");
        if (connected.isEmpty()) {
            QVERIFY(dialog.isVisible());
            QCOMPARE(dialog.lbl_status->text(), QStringLiteral("No devices found."));
        } else {
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QCOMPARE(dialog.outcome().system->ConnPort(), connected.toStdString());
        }
        QVERIFY(prompts.messages.isEmpty());
    }

    void fits_any_device_text_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("scan_error"); // empty: the scan succeeds

        QTest::newRow("244-character model") << QString(244, QLatin1Char('M')) << "";
        QTest::newRow("65535-character model") << QString(65535, QLatin1Char('M')) << "";
        QTest::newRow("long scan error without spaces") << "Feld DDS-4" << QString(20000, QLatin1Char('E'));
        QTest::newRow("scan error naming a long path")
            << "Feld DDS-4"
            << QStringLiteral("cannot read /srv/bench/feld/site-configuration/controllers/rack-07/missing-config.json");
    }

    // Device texts have no length limit here, so the dialog must bound its own width: 800 pixels
    // at most, with the buttons still inside, whether the long text is a list entry or a status.
    void fits_any_device_text()
    {
        QFETCH(QString, model);
        QFETCH(QString, scan_error);
        reset_world({ fast_system("SIM0", model.toStdString()) });
        if (!scan_error.isEmpty())
            Feld::Sim::AddFault(raise_fault("Scan", scan_error.toStdString()));
        RecordingPrompts prompts;
        DeviceSelectDialog dialog(prompts);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        QVERIFY2(dialog.width() <= 800, qPrintable(QString::number(dialog.width())));
        // The minimum matters as well as the present width, since a layout can force a window to
        // grow to it later.
        QVERIFY(dialog.minimumSizeHint().width() <= 800);
        // geometry() is relative to the button's parent, so comparing it with the dialog's rect()
        // relies on the buttons being direct children of the dialog.
        for (QPushButton* button : { dialog.btn_rescan, dialog.btn_connect, dialog.btn_close })
            QVERIFY(dialog.rect().contains(button->geometry()));
        if (scan_error.isEmpty()) {
            // The entry may be shortened on screen, but the tooltip keeps at least the first 200
            // characters of the model.
            QVERIFY(dialog.cmb_devices->itemData(0, Qt::ToolTipRole).toString().contains(model.left(200)));
            return;
        }
        // The text as the device gave it, nothing inserted for wrapping: what is read aloud or
        // copied is what was said. It wraps by layout, each line within the label.
        const QString text = FailureWords::bounded(QStringLiteral("Scan failed: ") + scan_error);
        QCOMPARE(dialog.lbl_status->text(), text);
        QCOMPARE(dialog.lbl_status->accessibleName(), text);
        const int width = dialog.lbl_status->contentsRect().width();
        const QStringList lines = dialog.lbl_status->lines_at(width);
        QVERIFY(lines.size() > 1);
        // Joining the lines without a separator gives the text back, so wrapping neither drops a
        // space at a break nor adds a character.
        QCOMPARE(lines.join(QString()), text);
        // Trimmed because a space at a line break may hang over the edge without being seen; the
        // visible part must fit.
        for (const QString& line : lines)
            QVERIFY2(dialog.lbl_status->fontMetrics().horizontalAdvance(line.trimmed()) <= width, qPrintable(line));
        // The label must be as tall as its wrapped text needs at this width, or the last lines
        // would be cut off.
        QVERIFY(dialog.lbl_status->height() >= dialog.lbl_status->heightForWidth(dialog.lbl_status->width()));
    }

    // With two entries the index stays between 0 and 1: a second Down remains at 1 and Up from 0
    // remains at 0, with no wrapping round.
    void arrows_move_the_selection_data()
    {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<int>("index");
        QTest::newRow("Down") << QList<int> { Qt::Key_Down } << 1;
        QTest::newRow("Down past the last") << QList<int> { Qt::Key_Down, Qt::Key_Down } << 1;
        QTest::newRow("Down, Up") << QList<int> { Qt::Key_Down, Qt::Key_Up } << 0;
        QTest::newRow("Up past the first") << QList<int> { Qt::Key_Up } << 0;
    }

    void arrows_move_the_selection()
    {
        QFETCH(QList<int>, keys);
        QFETCH(int, index);
        make_world(World::TwoSystems);
        RecordingPrompts prompts;
        DeviceSelectDialog dialog(prompts);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QCOMPARE(dialog.cmb_devices->currentIndex(), 0);

        // Sends the keys to whichever widget has the focus, as a keyboard would. That is the
        // dialog and not the list, so the dialog has to move the selection itself.
        for (int key : keys)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
        QCOMPARE(dialog.cmb_devices->currentIndex(), index);
        // The focus stays on the dialog: the hidden sequence still works after the arrows.
        QCOMPARE(QApplication::focusWidget(), &dialog);
        // Shift held down through the three letters, as a hand does.
        QTest::simulateEvent(&dialog, true, Qt::Key_Shift, Qt::NoModifier, QString(), false);
        for (const char letter : { 'R', 'W', 'T' }) {
            QTest::simulateEvent(&dialog, true, letter, Qt::ShiftModifier, QString(QLatin1Char(letter)), false);
            if (dialog.isVisible())
                QTest::simulateEvent(&dialog, false, letter, Qt::ShiftModifier, QString(QLatin1Char(letter)), false);
        }
        QVERIFY(dialog.trial_mode_requested());
    }

    // A screen reader announces these names, so they are fixed here apart from the texts that the
    // widgets show.
    void accessible_names()
    {
        reset_world({ fast_system("SIM0") });
        RecordingPrompts prompts;
        DeviceSelectDialog dialog(prompts);
        QCOMPARE(dialog.cmb_devices->accessibleName(), QStringLiteral("Device"));
        QCOMPARE(dialog.btn_rescan->accessibleName(), QStringLiteral("Rescan"));
        QCOMPARE(dialog.btn_connect->accessibleName(), QStringLiteral("Connect"));
        QCOMPARE(dialog.btn_close->accessibleName(), QStringLiteral("Close"));
    }
};

// Widgets need a QApplication, which this macro creates; the variant without an application would
// not do for this test.
QTEST_MAIN(TestDeviceSelectDialog)
#include "tst_deviceselectdialog.moc"
