// SPDX-License-Identifier: GPL-3.0-or-later
// The RF controls of the main window, checked on what reached the simulated device: the defaults
// sent while the window is built, one call per slider step, the amplifier switch, and the log
// lines of every failure.

#include "RecordingPrompts.h"
#include "SessionRig.h"
#include "SimWorld.h"
#include "device/DeviceHandles.h"
#include "ui/ElidedLabel.h"
#include "ui/FailureBanner.h"
#include "ui/MainWindow.h"
#include "ui/StatusFields.h"

#include <feld/SignalPath.h>
#include <feld/System.h>
#include <feld/sim/Simulator.h>

#include <QCheckBox>
#include <QComboBox>
#include <QList>
#include <QSlider>
#include <QStringList>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QToolButton>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// rf_calls() matches these against the journal's operation names. An operation missing from the
// set goes unseen by the tests, so a new RF call has to be added here.
const std::set<std::string> kRFOps { "SwitchRFAmplitudeControlSource", "UpdateDDSPowerLevel", "UpdateRFAmplitude",
    "EnableAmplifier", "EnableRFChannels" };

// The RF calls the device received, in order; other calls (the About tab's reads) are left out.
QStringList rf_calls()
{
    QStringList calls;
    // The bare operation name serves as the filter, while the text with arguments is what gets
    // compared, such as "UpdateDDSPowerLevel(50.0)". A call that a fault makes fail is journalled
    // as well, so the lists show what was attempted, not what worked.
    for (const Feld::Sim::JournalEntry& entry : Feld::Sim::Journal())
        if (entry.port == "SIM0" && kRFOps.count(entry.op))
            calls << QString::fromStdString(entry.call);
    return calls;
}

QStringList log_lines(const QTextEdit* log)
{
    QStringList lines;
    // An empty QTextDocument still holds one block. Without this check an empty log would come
    // back as one empty line instead of no lines.
    if (log->document()->isEmpty())
        return lines;
    for (QTextBlock block = log->document()->begin(); block.isValid(); block = block.next())
        lines << block.text();
    return lines;
}

// The window is built from a list of images. One is enough here, as the tests look at the RF
// controls alone.
std::vector<FipImageRef> one_image() { return { { QStringLiteral("G / ramp"), Feld::Image("ramp") } }; }

// A main window on SIM0 with its control objects, or in trial mode without any.
struct Window {
    // The order matters: the session is set up first, then the journal is cleared, then the window
    // is built. What the journal holds afterwards therefore comes from the window, starting with
    // the defaults it sends while being constructed.
    explicit Window(bool trial = false)
    {
        auto session = trial ? trial_session() : connected_session();
        Feld::Sim::ClearJournal();
        window = std::make_unique<MainWindow>(session, one_image(), prompts);
    }
    // Declared before the window, so it is constructed first and destroyed last; the window is
    // handed it and must not outlive it.
    RecordingPrompts prompts;
    std::unique_ptr<MainWindow> window;
};

using SliderOf = std::function<QSlider*(MainWindow&)>;
using Faults = QList<Feld::Sim::FaultRule>;

// Narrows a rule to one channel. Without a channel a rule hits both: the defaults row "every call
// fails" has a single UpdateRFAmplitude rule and expects failures on CH1 and CH2.
Feld::Sim::FaultRule on_channel(Feld::Sim::FaultRule rule, int channel)
{
    rule.channel = channel;
    return rule;
}

// Takes the text from NoDeviceError itself, so the expected log lines follow its wording.
QString trial_failure(const char* prefix) { return QLatin1String(prefix) + QString::fromUtf8(NoDeviceError().what()); }

} // namespace

// QTest stores the columns as meta types. Registering FaultRule also covers Faults, since Qt
// handles a QList of a registered type by itself.
Q_DECLARE_METATYPE(SliderOf)
Q_DECLARE_METATYPE(Feld::Sim::FaultRule)

class TestRFControls : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row starts with a fresh SIM0, so settings and journal entries do not carry over.
    void init() { reset_world({ fast_system("SIM0") }); }
    void cleanup() { Feld::Sim::ClearFaults(); }

    void defaults_data()
    {
        QTest::addColumn<bool>("trial");
        QTest::addColumn<Faults>("faults");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<QString>("amp_status");

        // This is the fixed order of the defaults: amplitude source, DDS power, both amplitudes,
        // amplifier off, then RF channels off. Rows with single faults expect the same list,
        // because one failed step does not stop the later ones.
        const QStringList all_sent { "SwitchRFAmplitudeControlSource(INDEPENDENT, ALL)", "UpdateDDSPowerLevel(50.0)",
            "UpdateRFAmplitude(INDEPENDENT, 50.0, 1)", "UpdateRFAmplitude(INDEPENDENT, 50.0, 2)",
            "EnableAmplifier(false)", "EnableRFChannels(false, false)" };
        // The baseline: a start without failures writes nothing to the log.
        QTest::newRow("every call succeeds") << false << Faults {} << all_sent << QStringList {} << "Amplifier off";
        // The failed source switch leaves no trace in the log or the amplifier status, yet the
        // remaining steps are sent as usual.
        QTest::newRow("amplitude control switch fails silently")
            << false << Faults { raise_fault("SwitchRFAmplitudeControlSource", "no such source") } << all_sent
            << QStringList {} << "Amplifier off";
        // Each step runs whatever the steps before it did; RF goes off even though the amplifier failed.
        QTest::newRow("every call fails")
            << false
            << Faults { raise_fault("SwitchRFAmplitudeControlSource", "e0"), raise_fault("UpdateDDSPowerLevel", "e1"),
                   raise_fault("UpdateRFAmplitude", "e2"), raise_fault("EnableAmplifier", "e3") }
            << QStringList { "SwitchRFAmplitudeControlSource(INDEPENDENT, ALL)", "UpdateDDSPowerLevel(50.0)",
                   "UpdateRFAmplitude(INDEPENDENT, 50.0, 1)", "UpdateRFAmplitude(INDEPENDENT, 50.0, 2)",
                   "EnableAmplifier(false)", "EnableRFChannels(false, false)" }
            << QStringList { "[DDS] Failed: e1", "[CH1] Failed: e2", "[CH2] Failed: e2", "[AMP] Failed: e3" }
            << "Amplifier state unknown, RF off";
        // The amplifier confirmed that it is off, so only the RF half of the status becomes
        // unknown. The log line says "not applied" instead of "Failed", which is kept for the
        // amplifier call itself.
        QTest::newRow("RF channels fail")
            << false << Faults { raise_fault("EnableRFChannels", "RF switch stuck") } << all_sent
            << QStringList { "[AMP] EnableRFChannels not applied: RF switch stuck" }
            << "Amplifier off, RF state unknown";
        // Without a device nothing reaches the journal, but each of the four logged steps still
        // reports its failure. Neither switch was confirmed, so both halves of the status are
        // unknown.
        QTest::newRow("trial mode") << true << Faults {} << QStringList {}
                                    << QStringList { trial_failure("[DDS] Failed: "), trial_failure("[CH1] Failed: "),
                                           trial_failure("[CH2] Failed: "), trial_failure("[AMP] Failed: ") }
                                    << "Amplifier state unknown, RF state unknown";
    }

    void defaults()
    {
        QFETCH(bool, trial);
        QFETCH(Faults, faults);
        QFETCH(QStringList, calls);
        QFETCH(QStringList, log);
        QFETCH(QString, amp_status);
        // The faults must be in place before the window exists, since its constructor is what
        // sends the defaults.
        for (const Feld::Sim::FaultRule& rule : faults)
            Feld::Sim::AddFault(rule);

        Window w(trial);

        QCOMPARE(rf_calls(), calls);
        QCOMPARE(log_lines(w.window->log), log);
        QVERIFY(!w.window->chk_amp->isChecked());
        QCOMPARE(w.window->status_fields->amplifier->text(), amp_status);
        QCOMPARE(w.window->cmb_clock_source->currentText(), QStringLiteral("Image file clock"));
        QCOMPARE(w.window->cmb_trigger->currentText(), QStringLiteral("Continuous"));
        // Failures of the defaults go to the log and the status bar; a message box at start would
        // fail here.
        QVERIFY(w.prompts.messages.isEmpty());
    }

    void defaults_reach_the_device()
    {
        // Left in other settings by an earlier run.
        auto system = Feld::ConnectionList().Scan().at(0);
        // Sets everything to the opposite of the defaults first. Otherwise the checks below could
        // pass on a fresh device's own state, even if the window had sent nothing.
        system->Connect();
        Feld::SignalPath(system).UpdateRFAmplitude(Feld::SignalPath::AmplitudeControl::WAVEFORM, Feld::Percent(90));
        Feld::SignalPath(system).UpdateDDSPowerLevel(Feld::Percent(10));
        Feld::SystemFunc(system).EnableAmplifier(true);
        Feld::SystemFunc(system).EnableRFChannels(true, true);

        Window w;

        // Reads the simulated device's state instead of the journal, so this proves that the calls
        // took effect and not just that they were made.
        const Feld::Sim::RFState rf = Feld::Sim::Device("SIM0").RF();
        QCOMPARE(rf.dds_power_percent, 50.0);
        // The index counts from 0 while the channel argument counts from 1, so at(0) is CH1 and
        // at(1) is CH2.
        QCOMPARE(rf.amplitude_percent.at(0), 50.0);
        QCOMPARE(rf.amplitude_percent.at(1), 50.0);
        // The source switch is sent for ALL, so four entries are checked although there are
        // sliders for just two channels.
        QCOMPARE(rf.amplitude_source.size(), std::size_t(4));
        for (Feld::SignalPath::AmplitudeControl source : rf.amplitude_source)
            QCOMPARE(source, Feld::SignalPath::AmplitudeControl::INDEPENDENT);
        QVERIFY(!rf.amplifier_enabled);
        QVERIFY(!rf.rf_channels_1_2);
        QVERIFY(!rf.rf_channels_3_4);
    }

    void slider_steps_data()
    {
        // A row holds a function that picks the slider, not the slider itself, because no window
        // exists yet when the rows are built.
        QTest::addColumn<SliderOf>("slider");
        QTest::addColumn<QList<int>>("values");
        QTest::addColumn<Faults>("faults");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QStringList>("log");

        const SliderOf dds = [](MainWindow& w) { return w.sld_dds; };
        const SliderOf ch1 = [](MainWindow& w) { return w.sld_ch1; };
        const SliderOf ch2 = [](MainWindow& w) { return w.sld_ch2; };
        // Three values must give three calls, each with its own number. Merged or skipped steps
        // would shorten the list.
        QTest::newRow("CH2 50 to 53 one step at a time")
            << ch2 << QList<int> { 51, 52, 53 } << Faults {}
            << QStringList { "UpdateRFAmplitude(INDEPENDENT, 51.0, 2)", "UpdateRFAmplitude(INDEPENDENT, 52.0, 2)",
                   "UpdateRFAmplitude(INDEPENDENT, 53.0, 2)" }
            << QStringList {};
        QTest::newRow("CH1 down a step and back")
            << ch1 << QList<int> { 49, 50 } << Faults {}
            << QStringList { "UpdateRFAmplitude(INDEPENDENT, 49.0, 1)", "UpdateRFAmplitude(INDEPENDENT, 50.0, 1)" }
            << QStringList {};
        // Both ends of the range must reach the device as they are, as 0.0 and 100.0.
        QTest::newRow("DDS to both ends")
            << dds << QList<int> { 0, 100 } << Faults {}
            << QStringList { "UpdateDDSPowerLevel(0.0)", "UpdateDDSPowerLevel(100.0)" } << QStringList {};
        // The slider reports no change, so the device hears nothing.
        QTest::newRow("DDS to its current value")
            << dds << QList<int> { 50 } << Faults {} << QStringList {} << QStringList {};
        // The failed call appears in the journal, and the log carries the library's text behind
        // the control's tag.
        QTest::newRow("DDS fails") << dds << QList<int> { 60 }
                                   << Faults { raise_fault("UpdateDDSPowerLevel", "DDS not ready") }
                                   << QStringList { "UpdateDDSPowerLevel(60.0)" }
                                   << QStringList { "[DDS] Failed: DDS not ready" };
        QTest::newRow("CH1 fails") << ch1 << QList<int> { 40 }
                                   << Faults { raise_fault("UpdateRFAmplitude", "Amplitude DAC did not answer") }
                                   << QStringList { "UpdateRFAmplitude(INDEPENDENT, 40.0, 1)" }
                                   << QStringList { "[CH1] Failed: Amplitude DAC did not answer" };
        // The last argument of raise_fault() picks which matching call fails, here the second: 51
        // passes, 52 fails and 53 passes. So there are three calls but one log line, and a failure
        // does not block the next step.
        QTest::newRow("CH2 fails on its second step only")
            << ch2 << QList<int> { 51, 52, 53 }
            << Faults { on_channel(raise_fault("UpdateRFAmplitude", "Amplitude DAC did not answer", 2), 2) }
            << QStringList { "UpdateRFAmplitude(INDEPENDENT, 51.0, 2)", "UpdateRFAmplitude(INDEPENDENT, 52.0, 2)",
                   "UpdateRFAmplitude(INDEPENDENT, 53.0, 2)" }
            << QStringList { "[CH2] Failed: Amplitude DAC did not answer" };
    }

    void slider_steps()
    {
        QFETCH(SliderOf, slider);
        QFETCH(QList<int>, values);
        QFETCH(Faults, faults);
        QFETCH(QStringList, calls);
        QFETCH(QStringList, log);
        Window w;
        // Drops the calls of the defaults. The faults follow only now, so the defaults succeed,
        // the log is still empty, and a fault meant for the second call counts from the first
        // slider step.
        Feld::Sim::ClearJournal();
        for (const Feld::Sim::FaultRule& rule : faults)
            Feld::Sim::AddFault(rule);

        QSlider* target = slider(*w.window);
        for (int value : values)
            target->setValue(value);

        QCOMPARE(rf_calls(), calls);
        QCOMPARE(log_lines(w.window->log), log);
        QCOMPARE(target->value(), values.last()); // the operator's value stays, whatever the device did
    }

    void drag_sends_every_intermediate_value()
    {
        Window w;
        Feld::Sim::ClearJournal();
        // Holds the slider as a mouse would. With tracking off a QSlider reports its value on
        // release alone, and the journal would then show one call instead of five.
        w.window->sld_ch1->setSliderDown(true);
        // Five single steps from the default of 50 give 51 to 55.
        for (int i = 0; i < 5; ++i)
            w.window->sld_ch1->triggerAction(QSlider::SliderSingleStepAdd);
        w.window->sld_ch1->setSliderDown(false);

        // The list ends at 55, so letting go of the slider must not send the last value a second
        // time.
        QCOMPARE(rf_calls(),
            QStringList({ "UpdateRFAmplitude(INDEPENDENT, 51.0, 1)", "UpdateRFAmplitude(INDEPENDENT, 52.0, 1)",
                "UpdateRFAmplitude(INDEPENDENT, 53.0, 1)", "UpdateRFAmplitude(INDEPENDENT, 54.0, 1)",
                "UpdateRFAmplitude(INDEPENDENT, 55.0, 1)" }));
        QCOMPARE(Feld::Sim::Device("SIM0").RF().amplitude_percent.at(0), 55.0);
    }

    void amplifier_data()
    {
        QTest::addColumn<int>("clicks");
        // Faults with a number count calls from the first click on, because amplifier() adds them
        // once the window has sent its defaults.
        QTest::addColumn<Faults>("faults");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<QString>("status");
        // The last failure's words in the status bar, and the banner over the tabs; empty: none.
        QTest::addColumn<QString>("words");
        QTest::addColumn<QString>("banner");

        // The banner adds this advice to the failure's words, while the status bar shows the words
        // alone.
        const QString next = QStringLiteral(" Check the system's state and the log, then try again.");
        // Used when both the amplifier and the RF channels refuse to go off. The text has to carry
        // both reasons and warn that output may still be on.
        const QString both = QStringLiteral("The RF channels could not be switched off either: RF switch stuck. The "
                                            "amplifier did not switch off (Amplifier interlock open), so RF output "
                                            "may still be on.");

        // Switching on goes amplifier first, RF channels second, and the log line comes from the
        // click itself.
        QTest::newRow("tick") << 1 << Faults {}
                              << QStringList { "EnableAmplifier(true)", "EnableRFChannels(true, true)" }
                              << QStringList { "[AMP] Toggle -> True" } << true << "Amplifier on" << QString()
                              << QString();
        // The second click runs the same two calls with false, again with the amplifier first.
        QTest::newRow("tick and untick") << 2 << Faults {}
                                         << QStringList { "EnableAmplifier(true)", "EnableRFChannels(true, true)",
                                                "EnableAmplifier(false)", "EnableRFChannels(false, false)" }
                                         << QStringList { "[AMP] Toggle -> True", "[AMP] Toggle -> False" } << false
                                         << "Amplifier off" << QString() << QString();
        // RF stays off from the defaults; the box goes back to the last state the device confirmed.
        QTest::newRow("switch-on fails: RF channels left alone")
            << 1 << Faults { raise_fault("EnableAmplifier", "Amplifier interlock open") }
            << QStringList { "EnableAmplifier(true)" }
            << QStringList { "[AMP] Toggle -> True", "[AMP] Failed: Amplifier interlock open" } << false
            << "Amplifier state unknown, RF off"
            << "Amplifier interlock open" << QStringLiteral("Amplifier interlock open.") + next;
        // The box stays ticked because the amplifier did confirm the switch. The RF channels
        // failed after it, so only their half of the status is unknown.
        QTest::newRow("RF channels fail")
            << 1 << Faults { raise_fault("EnableRFChannels", "RF switch stuck") }
            << QStringList { "EnableAmplifier(true)", "EnableRFChannels(true, true)" }
            << QStringList { "[AMP] Toggle -> True", "[AMP] EnableRFChannels not applied: RF switch stuck" } << true
            << "Amplifier on, RF state unknown"
            << "RF switch stuck" << QStringLiteral("RF switch stuck.") + next;
        // The extra attempt to take RF down writes no line of its own.
        QTest::newRow("switch-off fails: RF channels still go off")
            << 2 << Faults { raise_fault("EnableAmplifier", "Amplifier interlock open", 2) }
            << QStringList { "EnableAmplifier(true)", "EnableRFChannels(true, true)", "EnableAmplifier(false)",
                   "EnableRFChannels(false, false)" }
            << QStringList { "[AMP] Toggle -> True", "[AMP] Toggle -> False", "[AMP] Failed: Amplifier interlock open" }
            << true << "Amplifier state unknown, RF off"
            << "Amplifier interlock open" << QStringLiteral("Amplifier interlock open.") + next;
        // Each fault hits the second call of its kind: the first click switches both on, and the
        // second fails on both. The box goes back to ticked, the last state confirmed, and the RF
        // failure shows in the banner and status bar but not in the log.
        QTest::newRow("switch-off fails and so does RF off")
            << 2
            << Faults { raise_fault("EnableAmplifier", "Amplifier interlock open", 2),
                   raise_fault("EnableRFChannels", "RF switch stuck", 2) }
            << QStringList { "EnableAmplifier(true)", "EnableRFChannels(true, true)", "EnableAmplifier(false)",
                   "EnableRFChannels(false, false)" }
            << QStringList { "[AMP] Toggle -> True", "[AMP] Toggle -> False", "[AMP] Failed: Amplifier interlock open" }
            << true << "Amplifier state unknown, RF state unknown" << both << both + next;
        // Both clicks log "True", because the first one failed and the box went back to unticked.
        // The success takes the banner away but leaves the earlier failure's words in the status
        // bar.
        QTest::newRow("a switch that succeeds after a failed one")
            << 2 << Faults { raise_fault("EnableAmplifier", "Amplifier interlock open", 1) }
            << QStringList { "EnableAmplifier(true)", "EnableAmplifier(true)", "EnableRFChannels(true, true)" }
            << QStringList { "[AMP] Toggle -> True", "[AMP] Failed: Amplifier interlock open", "[AMP] Toggle -> True" }
            << true << "Amplifier on"
            << "Amplifier interlock open" << QString();
    }

    void amplifier()
    {
        QFETCH(int, clicks);
        QFETCH(Faults, faults);
        QFETCH(QStringList, calls);
        QFETCH(QStringList, log);
        QFETCH(bool, checked);
        QFETCH(QString, status);
        QFETCH(QString, words);
        QFETCH(QString, banner);
        Window w;
        // As in slider_steps(), the journal is cleared and the faults are added after the window
        // is built, so the clicks alone are measured and the defaults succeed.
        Feld::Sim::ClearJournal();
        for (const Feld::Sim::FaultRule& rule : faults)
            Feld::Sim::AddFault(rule);

        // click() toggles the box and sends the signals a user's click would, which setChecked()
        // does not do in full. Two clicks mean on and then off, unless the first one fails and the
        // box is set back.
        for (int i = 0; i < clicks; ++i)
            w.window->chk_amp->click();

        QCOMPARE(rf_calls(), calls);
        QCOMPARE(log_lines(w.window->log), log);
        QCOMPARE(w.window->chk_amp->isChecked(), checked);
        QCOMPARE(w.window->status_fields->amplifier->text(), status);
        QCOMPARE(w.window->status_fields->failure->text(), words);
        // An empty "banner" column stands for no banner at all, so its text is compared only when
        // one is due.
        QCOMPARE(w.window->banner->showing(), !banner.isEmpty());
        if (!banner.isEmpty())
            QCOMPARE(w.window->banner->text(), banner);
        // Once shown, the banner has the words whole: the status bar's copy gives up its room.
        QCOMPARE(w.window->status_fields->failure->isHidden(), !banner.isEmpty());
        QVERIFY(w.prompts.messages.isEmpty());

        // Dismissing the banner must bring the status bar's copy back, so the failure stays
        // visible somewhere.
        if (!banner.isEmpty()) {
            w.window->banner->btn_dismiss->click();
            QVERIFY(!w.window->banner->showing());
            QVERIFY(!w.window->status_fields->failure->isHidden());
            QCOMPARE(log_lines(w.window->log), log); // the log keeps its lines as they were
        }
    }

    void trial_mode_reports_every_later_change()
    {
        Window w(true);
        // The defaults have already logged their own failures in trial mode. Counting the lines
        // here lets mid() below skip them without relying on their number.
        const int defaults_lines = log_lines(w.window->log).size();
        w.window->sld_dds->setValue(51);
        w.window->sld_ch1->setValue(51);
        w.window->sld_ch2->setValue(51);
        w.window->chk_amp->click();

        // Four changes give five lines, because the amplifier click logs the toggle and then its
        // failure, while a slider logs the failure alone.
        QCOMPARE(log_lines(w.window->log).mid(defaults_lines),
            QStringList(
                { trial_failure("[DDS] Failed: "), trial_failure("[CH1] Failed: "), trial_failure("[CH2] Failed: "),
                    QStringLiteral("[AMP] Toggle -> True"), trial_failure("[AMP] Failed: ") }));
        QVERIFY(!w.window->chk_amp->isChecked()); // nothing confirmed it
        QCOMPARE(
            w.window->status_fields->amplifier->text(), QStringLiteral("Amplifier state unknown, RF state unknown"));
    }
};

// QTEST_MAIN creates the QApplication that the main window needs, then runs the slots above.
QTEST_MAIN(TestRFControls)
#include "tst_rfcontrols.moc"
