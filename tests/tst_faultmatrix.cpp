// SPDX-License-Identifier: GPL-3.0-or-later
// The program's whole run once for every library call site that a clean run's journal records
// (and the in-memory reads whose failure the program handles), with that call made to fail in
// each way it can: raise, return false, a failure event, no event. Every run must report the
// failure where the operator sees it, keep going, and end cleanly; runs that fail before the main
// window opens end as the start-up does.

#include "ProgramScenario.h"

#include <QMap>
#include <QTest>

#include <set>

namespace {

using Feld::Sim::EventSpec;
using Feld::Sim::FaultAction;
using Feld::Sim::FaultRule;

// Reads that the journal leaves out but the program makes, and whose failure it handles.
const QStringList kReads = { "Image.Name", "Image.ClockRate", "Image.ExtClockDivide", "ImageTableEntry.Name",
    "ImageTableViewer.size", "FeldController.Model", "FeldController.Description", "LibVersion.GetVersion",
    "CompensationTable.at", "CompensationTable.FrequencyAt" };

// Calls that return bool.
const std::set<QString> kBoolCalls = { "ImageDownload.StartDownload", "ImageDownload.StartVerify",
    "CompensationTableDownload.StartDownload", "CompensationTableDownload.StartVerify", "ImagePlayer.Play",
    "ImagePlayer.Stop", "SwitchRFAmplitudeControlSource", "UpdateDDSPowerLevel", "UpdateRFAmplitude",
    "EnableImagePathCompensation", "EnableAmplifier", "EnableRFChannels", "Open" };

// Failures that the program passes over by design: giving up a subscription, the compensation
// switch before a table download, the switch to independent amplitude control at start-up (the
// amplitude updates after it report their own failures), and the disconnect at shut-down.
const std::set<QString> kSilentOnRaise = { "ImageDownloadEventUnsubscribe", "CompensationTableDownloadEventUnsubscribe",
    "EnableImagePathCompensation", "SwitchRFAmplitudeControlSource", "Disconnect" };

// The About tab shows an unreadable value as this, in its own row.
const QString kAboutUnreadable = QStringLiteral("-");

// Failures that show as their consequence: unreadable images are left out of the list, an image
// without readable clock data plays on the fallback clock, an unreadable LUT channel is skipped.
const QMap<QString, QString> kReportedAs = {
    { "Image.Name", "No images found in the selected .fip file." },
    { "Image.ClockRate", "using 100.0 kHz fallback" },
    { "Image.ExtClockDivide", "using 100.0 kHz fallback" },
    { "CompensationTableImporter.RetrieveChannelLUT",
        "Per-channel LUT detected, but no channel tables could be retrieved." },
    { "FeldController.GetVersion", kAboutUnreadable },
    { "FeldSynthesiser.GetVersion", kAboutUnreadable },
    { "FeldController.Model", kAboutUnreadable },
    { "FeldController.Description", kAboutUnreadable },
    { "LibVersion.GetVersion", kAboutUnreadable },
};

EventSpec failure_event(const QString& op)
{
    EventSpec event;
    if (op.startsWith(QStringLiteral("ImageDownload."))) {
        event.code = op.endsWith(QStringLiteral("Verify")) ? Feld::DownloadEvents::VERIFY_FAIL
                                                           : Feld::DownloadEvents::DOWNLOAD_ERROR;
        event.form = op.endsWith(QStringLiteral("Verify")) ? EventSpec::Form::INT_INT : EventSpec::Form::INT;
        event.i1 = 5;
        event.i2 = 2;
    } else {
        event.code = op.endsWith(QStringLiteral("Verify")) ? Feld::CompensationEvents::VERIFY_FAIL
                                                           : Feld::CompensationEvents::DOWNLOAD_ERROR;
        event.form = op.endsWith(QStringLiteral("Verify")) ? EventSpec::Form::DOUBLE : EventSpec::Form::INT;
        event.i1 = 5;
        event.d = 0.5;
    }
    return event;
}

bool starts_step(const QString& op)
{
    return op.endsWith(QStringLiteral(".StartDownload")) || op.endsWith(QStringLiteral(".StartVerify"));
}

} // namespace

Q_DECLARE_METATYPE(FaultRule)

class TestFaultMatrix : public QObject {
    Q_OBJECT

private:
    QStringList _ops;

    static void fresh_world() { reset_world({ fast_system("SIM0") }); }

private Q_SLOTS:
    void initTestCase()
    {
        fresh_world();
        ScenarioRun clean;
        run_scenario(clean);
        QCOMPARE(clean.status, 0);
        QVERIFY(clean.steps_done);
        QVERIFY2(clean.prompts.messages.size() == 2, qPrintable(clean.shown())); // download and store done
        for (const auto& entry : Feld::Sim::Journal()) {
            const QString op = QString::fromStdString(entry.op);
            if (!_ops.contains(op))
                _ops << op;
        }
        _ops << kReads;
    }

    void init() { fresh_world(); }
    void cleanup() { Feld::Sim::ClearFaults(); }

    void every_call_site_fails_data()
    {
        QTest::addColumn<FaultRule>("fault");
        QTest::addColumn<QString>("reported");
        for (const QString& op : _ops) {
            FaultRule rule;
            rule.op = op.toStdString();
            rule.action = FaultAction::RAISE;
            rule.text = QStringLiteral("fault in %1").arg(op).toStdString();
            QString reported_raise = kReportedAs.value(op, QString::fromStdString(rule.text));
            if (kSilentOnRaise.count(op))
                reported_raise.clear();
            QTest::addRow("raise %s", qPrintable(op)) << rule << reported_raise;

            if (kBoolCalls.count(op)) {
                rule.action = FaultAction::RETURN_FALSE;
                // A step that never starts ends in its time-out; other results are not examined.
                QString reported;
                if (op.startsWith(QStringLiteral("ImageDownload.")))
                    reported = QStringLiteral("[DL] Timeout");
                else if (op.startsWith(QStringLiteral("CompensationTableDownload.")))
                    reported = QStringLiteral("Error");
                QTest::addRow("return false %s", qPrintable(op)) << rule << reported;
            }
            if (starts_step(op)) {
                const bool image = op.startsWith(QStringLiteral("ImageDownload."));
                rule.action = FaultAction::SEND_EVENT;
                rule.event = failure_event(op);
                QTest::addRow("failure event %s", qPrintable(op))
                    << rule << (image ? QStringLiteral("[Startup] FAIL - [DL]") : QStringLiteral("Error"));
                rule.action = FaultAction::NO_EVENT;
                QTest::addRow("no event %s", qPrintable(op))
                    << rule << (image ? QStringLiteral("[DL] Timeout") : QStringLiteral("Error"));
            }
        }
    }

    void every_call_site_fails()
    {
        QFETCH(FaultRule, fault);
        QFETCH(QString, reported);
        Feld::Sim::AddFault(fault);
        ScenarioRun run;
        run_scenario(run);

        if (run.window_opened) {
            QVERIFY2(run.status == 0, qPrintable(run.shown()));
            // The operator's steps all ran: the window stayed responsive after the failure.
            QVERIFY2(run.steps_done, qPrintable(run.shown()));
        } else {
            // Start-up ends with 0 when the dialog is closed without a connection, 1 after a box.
            QVERIFY2(run.status == 0 || (run.status == 1 && !run.prompts.messages.isEmpty()), qPrintable(run.shown()));
        }
        if (reported == kAboutUnreadable)
            QVERIFY2(run.screen_texts.contains(reported), qPrintable(run.screen_texts.join('\n')));
        else if (!reported.isEmpty())
            QVERIFY2(run.shown().contains(reported), qPrintable(run.shown()));
        QVERIFY2(run.thread_warnings.filter(QStringLiteral("still running")).isEmpty(),
            qPrintable(run.thread_warnings.join('\n')));
        QCOMPARE(run.players_left, 0);
        QCOMPARE(run.operations_left, 0);
        if (fault.op != "Disconnect" && fault.op != "Connect")
            QVERIFY(!Feld::Sim::Device("SIM0").Connected());
    }
};

QTEST_MAIN(TestFaultMatrix)
#include "tst_faultmatrix.moc"
