// SPDX-License-Identifier: GPL-3.0-or-later
// The program's whole run, closed right after each library call that a clean run makes: every
// run ends with status 0, no worker thread left running, no player or device operation left over.
// A thread destroyed while running would abort the test; sanitizer builds catch a handler called
// after its waiter has gone.

#include "ProgramScenario.h"

#include <QTest>

class TestCloseAnyTime : public QObject {
    Q_OBJECT

private:
    QStringList _clean_calls;

    static void fresh_world() { reset_world({ fast_system("SIM0") }); }

private Q_SLOTS:
    void initTestCase()
    {
        fresh_world();
        ScenarioRun clean;
        run_scenario(clean);
        QCOMPARE(clean.status, 0);
        QVERIFY(clean.steps_done);
        QVERIFY2(clean.prompt_lines.filter(QStringLiteral("Error")).isEmpty(), qPrintable(clean.shown()));
        QVERIFY(clean.thread_warnings.isEmpty());
        QVERIFY(clean.calls > 0);
        for (const auto& entry : Feld::Sim::Journal())
            _clean_calls << QString::fromStdString(entry.Line());
        QCOMPARE(_clean_calls.size(), clean.calls);
    }

    void init() { fresh_world(); }
    void cleanup() { Feld::Sim::ClearFaults(); }

    void close_after_each_call_data()
    {
        QTest::addColumn<int>("n");
        for (int n = 1; n <= _clean_calls.size(); ++n)
            QTest::addRow("%d %s", n, qPrintable(_clean_calls.at(n - 1))) << n;
    }

    void close_after_each_call()
    {
        QFETCH(int, n);
        ScenarioRun run;
        run.close_after_call = n;
        run_scenario(run);

        QVERIFY2(run.status == 0, qPrintable(run.shown()));
        QVERIFY2(run.thread_warnings.filter(QStringLiteral("still running")).isEmpty(),
            qPrintable(run.thread_warnings.join('\n')));
        QCOMPARE(run.players_left, 0);
        QCOMPARE(run.operations_left, 0);
        QVERIFY(!Feld::Sim::Device("SIM0").Connected());
    }

    // Closes handled while the GUI thread is inside one of its waits. A delayed outcome makes a
    // download step's wait run through empty slices, in which it processes events.
    void close_inside_a_wait_data()
    {
        QTest::addColumn<QString>("delayed_op");
        QTest::addColumn<QString>("close_after_op");
        QTest::addColumn<QString>("close_on_log");
        QTest::newRow("external-mode reset") << ""
                                             << ""
                                             << "[Cfg] Forcing reset from EXTERNAL mode...";
        QTest::newRow("playback thread wind-up") << ""
                                                 << ""
                                                 << "[UI] Playback finished";
        QTest::newRow("image download step") << "ImageDownload.StartDownload"
                                             << "ImageDownload.StartDownload"
                                             << "";
        QTest::newRow("image verify step") << "ImageDownload.StartVerify"
                                           << "ImageDownload.StartVerify"
                                           << "";
        QTest::newRow("compensation download step") << "CompensationTableDownload.StartDownload"
                                                    << "CompensationTableDownload.StartDownload"
                                                    << "";
        QTest::newRow("compensation verify step") << "CompensationTableDownload.StartVerify"
                                                  << "CompensationTableDownload.StartVerify"
                                                  << "";
    }

    void close_inside_a_wait()
    {
        QFETCH(QString, delayed_op);
        QFETCH(QString, close_after_op);
        QFETCH(QString, close_on_log);
        if (!delayed_op.isEmpty()) {
            Feld::Sim::FaultRule delay;
            delay.op = delayed_op.toStdString();
            delay.action = Feld::Sim::FaultAction::DELAY;
            delay.delay = std::chrono::milliseconds(700);
            Feld::Sim::AddFault(delay);
        }
        ScenarioRun run;
        run.comp_step_timeout = std::chrono::milliseconds(3000);
        run.per_image_timeout_s = 3.0;
        run.close_after_op = close_after_op;
        run.close_on_log_prefix = close_on_log;
        run_scenario(run);

        QVERIFY(run.window_opened);
        QVERIFY(!run.steps_done);
        QVERIFY2(run.status == 0, qPrintable(run.shown()));
        QVERIFY(run.thread_warnings.filter(QStringLiteral("still running")).isEmpty());
        QCOMPARE(run.players_left, 0);
        QCOMPARE(run.operations_left, 0);
        QVERIFY(!Feld::Sim::Device("SIM0").Connected());
        // The close came while the operation it interrupted was still under way.
        if (!close_on_log.isEmpty())
            QVERIFY(!run.activity.filter(close_on_log).isEmpty());
    }
};

QTEST_MAIN(TestCloseAnyTime)
#include "tst_closeanytime.moc"
