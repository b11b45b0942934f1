// SPDX-License-Identifier: GPL-3.0-or-later
// SIGTERM, SIGINT and SIGHUP end the program as closing does at that moment: each case runs the
// program in a child process on a simulator configuration, sends the signal when the child's
// journal (or its own word, for the file dialog) shows the moment, and reads the exit status and
// the journal the child left.
//
// The child is the program itself for the device dialog, and otherwise this executable started
// again with ARDLEY_SIGNAL_CHILD set: the program's start-up and signal handling with a scripted
// system choice and prompts, so that it reaches the main window and drives it there.

#include "LutFiles.h"
#include "RecordingPrompts.h"
#include "app/SignalBridge.h"
#include "app/Startup.h"
#include "ui/CompensationWidget.h"
#include "ui/DeviceSelectDialog.h"
#include "ui/MainWindow.h"
#include "ui/PlotArea.h"
#include "ui/QtPrompts.h"

#include <feld/Image.h>
#include <feld/System.h>

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

#include <sys/types.h>

namespace {

constexpr int kWaitMs = 30000;
constexpr int kPollMs = 20;

const char* const kChildVariable = "ARDLEY_SIGNAL_CHILD";

// ---- The child -------------------------------------------------------------------------------

// Tells the parent on stdout when a file dialog shows, the one moment no journal line marks.
class FileDialogWatch final : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<QFileDialog*>(watched)) {
            std::printf("file dialog shown\n");
            std::fflush(stdout);
        }
        return QObject::eventFilter(watched, event);
    }
};

// Floods a plot with wheel notches while it shows: each notch takes a moment and brings two more,
// as input piles up in the window system's queue while the window is busy.
class WheelFlood final : public QObject {
public:
    explicit WheelFlood(QWidget* target)
        : QObject(target)
        , _target(target)
    {
        target->installEventFilter(this);
    }
    void notch()
    {
        if (!_target->isVisible())
            return;
        const QPointF at(_target->width() / 2.0, _target->height() / 2.0);
        QCoreApplication::postEvent(_target,
            new QWheelEvent(at, _target->mapToGlobal(at), QPoint(), QPoint(0, 0), Qt::NoButton, Qt::NoModifier,
                Qt::NoScrollPhase, false));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Wheel) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            notch();
            notch();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* const _target;
};

// Calls `step` every few milliseconds until it returns true.
void poll(QObject* owner, std::function<bool()> step)
{
    auto* timer = new QTimer(owner);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, step = std::move(step)] {
        if (step())
            timer->stop();
    });
    timer->start(kPollMs);
}

bool download_done(const MainWindow& window) { return !window.dl_thread() && window.btn_play->isEnabled(); }

int run_child(int argc, char* argv[], const QString& scenario)
{
    QApplication app(argc, argv);
    const SignalBridge signal_bridge;

    RecordingPrompts recorder;
    QtPrompts real_prompts;
    const bool real_file_dialog = scenario == QLatin1String("file dialog");
    Prompts& prompts = real_file_dialog ? static_cast<Prompts&>(real_prompts) : recorder;
    recorder.file_answer = qEnvironmentVariable("ARDLEY_SIGNAL_PROJECT");
    FileDialogWatch watch;
    app.installEventFilter(&watch);

    DeviceSelector select = [] {
        auto system = Feld::ConnectionList().Scan().at(0);
        system->Connect();
        return DeviceChoice { DeviceChoice::Outcome::Connected, system };
    };
    if (scenario == QLatin1String("device dialog")) {
        // Connects to the system as the operator would; its synthesiser is invalid, so the
        // dialog stays open with the system connected.
        poll(&app, [] {
            auto* dialog = qobject_cast<DeviceSelectDialog*>(QApplication::activeModalWidget());
            if (dialog)
                dialog->btn_connect->click();
            return dialog != nullptr;
        });
        select = [&recorder] { return DeviceSelectDialog::get_connected_system(nullptr, recorder, nullptr); };
    }

    StartupOptions options;
    options.on_window_shown = [&scenario, &recorder](MainWindow& window) {
        if (scenario == QLatin1String("playback")) {
            poll(&window, [&window] {
                if (!download_done(window))
                    return false;
                window.btn_play->click();
                return true;
            });
        } else if (scenario.startsWith(QLatin1String("compensation wait"))) {
            poll(&window, [&window, &recorder, &scenario] {
                if (!download_done(window))
                    return false;
                recorder.file_answer = qEnvironmentVariable("ARDLEY_SIGNAL_LUT");
                window.comp_widget->load_lut();
                if (scenario.endsWith(QLatin1String("flooded with input")))
                    (new WheelFlood(window.comp_widget->amp_canvas->widget()))->notch();
                window.comp_widget->btn_download->click();
                return true;
            });
        }
    };
    return run_startup(app, prompts, select, options);
}

// ---- The parent ------------------------------------------------------------------------------

QString write_project(const QTemporaryDir& dir)
{
    Feld::ImageProject project;
    for (const char* name : { "ramp", "steps", "plain" }) {
        Feld::Image image(name);
        for (int i = 0; i < 16; ++i)
            image.push_back(Feld::ImagePoint());
        image.SetClockRate(Feld::Frequency(250e3));
        project.FreeImageContainer().push_back(image);
    }
    const QString path = dir.filePath(QStringLiteral("signals.fip"));
    project.Save(path.toStdString());
    return path;
}

QString write_config(const QTemporaryDir& dir, bool synth_valid, const QString& faults)
{
    const QString journal = dir.filePath(QStringLiteral("journal.log"));
    const QString text = QStringLiteral(R"({ "journal_file": "%1",
  "systems": [ { "port": "SIM0", "synthesiser": { "model": "Feld DDS-4", "valid": %2 },
                 "properties": { "link_bits_per_second": 0, "latency_us": 0, "discovery_ms": 0 } } ],
  "faults": [ %3 ] })")
                             .arg(journal, synth_valid ? QStringLiteral("true") : QStringLiteral("false"), faults);
    const QString path = dir.filePath(QStringLiteral("sim.json"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(text.toUtf8());
    return path;
}

QStringList journal_lines(const QTemporaryDir& dir)
{
    QFile file(dir.filePath(QStringLiteral("journal.log")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

int count_matching(const QStringList& lines, const QString& pattern)
{
    const QRegularExpression expression(pattern);
    int count = 0;
    for (const QString& line : lines)
        count += expression.match(line).hasMatch() ? 1 : 0;
    return count;
}

// Waits until a journal line matches `pattern` or, when it starts with "stdout:", until the child
// says the rest on stdout; false when the child ended first or nothing came.
bool wait_for_moment(QProcess& child, const QTemporaryDir& dir, const QString& pattern, QByteArray& said)
{
    return QTest::qWaitFor(
               [&] {
                   if (pattern.startsWith(QLatin1String("stdout:"))) {
                       said += child.readAllStandardOutput();
                       if (said.contains(pattern.mid(7).toUtf8()))
                           return true;
                   } else if (count_matching(journal_lines(dir), pattern) > 0) {
                       return true;
                   }
                   return child.state() == QProcess::NotRunning;
               },
               kWaitMs)
        && child.state() != QProcess::NotRunning;
}

} // namespace

class TestSignals : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void ends_as_closing_does_data()
    {
        QTest::addColumn<QString>("scenario"); // "program": the program itself
        QTest::addColumn<bool>("synth_valid");
        QTest::addColumn<QString>("faults");
        QTest::addColumn<QString>("moment"); // a journal pattern, or "stdout:" and what the child says
        QTest::addColumn<int>("signo");
        QTest::addColumn<QString>("second_moment"); // empty: no second signal
        QTest::addColumn<int>("second_signo");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("connects");
        QTest::addColumn<bool>("stopped"); // a playback was stopped

        const QString scan = QStringLiteral("^- Scan\\(\\)$");
        for (const int signo : { SIGTERM, SIGINT, SIGHUP })
            QTest::addRow("device dialog scanning, signal %d", signo)
                << "program" << true << "" << scan << signo << "" << 0 << 0 << 0 << false;
        QTest::newRow("device dialog with a system connected")
            << "device dialog" << false << ""
            << "^SIM0 FeldSynthesiser\\.IsValid\\(\\)$" << int(SIGTERM) << "" << 0 << 0 << 1 << false;
        QTest::newRow("project file dialog")
            << "file dialog" << true << ""
            << "stdout:file dialog shown" << int(SIGTERM) << "" << 0 << 0 << 1 << false;
        const QString no_verify_outcome
            = R"({ "op": "ImageDownload.StartVerify", "name": "steps", "action": "no_event" })";
        const QString verify_of_steps = QStringLiteral("^SIM0 ImageDownload\\(\"steps\"\\)\\.StartVerify\\(\\)$");
        QTest::newRow("start-up download")
            << "download" << true << no_verify_outcome << verify_of_steps << int(SIGTERM) << "" << 0 << 0 << 1 << false;
        QTest::newRow("playback") << "playback" << true << ""
                                  << "^SIM0 ImagePlayer\\(.*\\)\\.Play\\(" << int(SIGTERM) << "" << 0 << 0 << 1 << true;
        for (const char* scenario : { "compensation wait", "compensation wait flooded with input" })
            QTest::newRow(scenario) << scenario << true
                                    << R"({ "op": "CompensationTableDownload.StartDownload", "action": "no_event" })"
                                    << "^SIM0 CompensationTableDownload\\(.*\\)\\.StartDownload\\(\\)$" << int(SIGTERM)
                                    << "" << 0 << 0 << 1 << false;
        // The disconnect of the shut-down hangs, so the second signal comes while it is under way.
        QTest::newRow("second signal during the shut-down")
            << "download" << true
            << no_verify_outcome + R"(, { "op": "Disconnect", "action": "delay", "delay_ms": 60000 })"
            << verify_of_steps << int(SIGTERM) << "^SIM0 Disconnect\\(\\)$" << int(SIGINT) << 128 + SIGINT << 1
            << false;
    }

    void ends_as_closing_does()
    {
        QFETCH(QString, scenario);
        QFETCH(bool, synth_valid);
        QFETCH(QString, faults);
        QFETCH(QString, moment);
        QFETCH(int, signo);
        QFETCH(QString, second_moment);
        QFETCH(int, second_signo);
        QFETCH(int, status);
        QFETCH(int, connects);
        QFETCH(bool, stopped);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString config = write_config(dir, synth_valid, faults);
        QVERIFY(!config.isEmpty());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("FELDLIB_SIM"), config);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QString::fromLatin1(kChildVariable), scenario);
        environment.insert(QStringLiteral("ARDLEY_SIGNAL_PROJECT"), write_project(dir));
        environment.insert(QStringLiteral("ARDLEY_SIGNAL_LUT"),
            write_lut(dir, QStringLiteral("global.lut"), LutShape { true, 4, 20, 200, 3, {} }));

        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(scenario == QLatin1String("program") ? QStringLiteral(ARDLEY_PROGRAM_PATH)
                                                         : QCoreApplication::applicationFilePath(),
            {});
        QVERIFY(child.waitForStarted());
        const auto kill_left_over = qScopeGuard([&child] {
            if (child.state() != QProcess::NotRunning) {
                child.kill();
                child.waitForFinished();
            }
        });

        QByteArray said;
        QVERIFY2(wait_for_moment(child, dir, moment, said), qPrintable(journal_lines(dir).join('\n')));
        QCOMPARE(::kill(static_cast<pid_t>(child.processId()), signo), 0);
        if (!second_moment.isEmpty()) {
            QVERIFY2(wait_for_moment(child, dir, second_moment, said), qPrintable(journal_lines(dir).join('\n')));
            QCOMPARE(::kill(static_cast<pid_t>(child.processId()), second_signo), 0);
        }
        QVERIFY(child.waitForFinished(kWaitMs));

        const QStringList journal = journal_lines(dir);
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), status);
        QCOMPARE(count_matching(journal, QStringLiteral("^SIM0 Connect\\(\\)$")), connects);
        // Whatever was connected is disconnected once.
        QCOMPARE(count_matching(journal, QStringLiteral("^SIM0 Disconnect\\(\\)$")), connects);
        // A playback is stopped before the disconnect (the worker's own stop, after it, finds the
        // link closed); nothing else plays or stops.
        const QStringList ending = journal.filter(QRegularExpression(QStringLiteral("ImagePlayer|Disconnect")));
        const auto stop = journal.indexOf(QRegularExpression(QStringLiteral("SIM0 ImagePlayer\\(.*\\)\\.Stop\\(.*")));
        if (stopped)
            QVERIFY2(stop >= 0 && stop < journal.indexOf(QStringLiteral("SIM0 Disconnect()")),
                qPrintable(ending.join('\n')));
        else
            QVERIFY2(count_matching(journal, QStringLiteral("ImagePlayer")) == 0, qPrintable(ending.join('\n')));
    }
};

int main(int argc, char* argv[])
{
    const QString scenario = qEnvironmentVariable(kChildVariable);
    if (!scenario.isEmpty())
        return run_child(argc, argv, scenario);
    QApplication app(argc, argv);
    TestSignals test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_signals.moc"
