// SPDX-License-Identifier: GPL-3.0-or-later
// The program's command line: --help and --version are answered before Qt is asked for a display,
// and every other argument goes to Qt, so that none stops the program. The answers are checked on
// their own and on the real program, run with no display at all.

#include "app/CommandLine.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTest>

#include <chrono>
#include <string>
#include <vector>

namespace {

const QString kVersionLine = QStringLiteral("ardley-controller (Ardley Controller) " ARDLEY_PROJECT_VERSION);
// Logged by the device dialog once it shows: the program is up and waits for the operator.
const QByteArray kDialogShown = "Device selection dialog shown.";
// Then once it first paints: what a launch is timed to.
const QByteArray kDialogPainted = "Device selection dialog first painted.";

// The test's environment without any display or platform choice, as over a plain terminal.
QProcessEnvironment without_display()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_LOGGING_RULES", "FELDLIB_SIM" })
        env.remove(QString::fromLatin1(name));
    return env;
}

std::vector<const char*> c_args(const std::vector<std::string>& args)
{
    std::vector<const char*> out;
    for (const std::string& a : args)
        out.push_back(a.c_str());
    return out;
}

} // namespace

class TestCommandLine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void early_answer_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("answer"); // "help", "version" or "" for none

        QTest::newRow("no arguments") << QStringList {} << "";
        QTest::newRow("--help") << QStringList { "--help" } << "help";
        QTest::newRow("-h") << QStringList { "-h" } << "help";
        QTest::newRow("--version") << QStringList { "--version" } << "version";
        QTest::newRow("after a Qt option") << QStringList { "-platform", "xcb", "--version" } << "version";
        QTest::newRow("after an unknown argument") << QStringList { "--no-such-option", "--help" } << "help";
        QTest::newRow("the first of both") << QStringList { "--version", "--help" } << "version";
        QTest::newRow("unknown option") << QStringList { "--no-such-option" } << "";
        QTest::newRow("Qt options") << QStringList { "-platform", "offscreen", "-style", "Fusion" } << "";
        QTest::newRow("a file a launcher passes") << QStringList { "project.fip" } << "";
        QTest::newRow("single-dash spellings") << QStringList { "-help", "-version", "-v" } << "";
        QTest::newRow("empty argument") << QStringList { "" } << "";
    }

    void early_answer()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, answer);
        std::vector<std::string> strings;
        for (const QString& a : args)
            strings.push_back(a.toStdString());
        const std::vector<const char*> argv = c_args(strings);

        const auto got = ::early_answer(argv);
        if (answer.isEmpty()) {
            QVERIFY(!got);
            return;
        }
        QVERIFY(got);
        QCOMPARE(
            QString::fromStdString(got->text), QString::fromStdString(answer == "help" ? help_text() : version_text()));
    }

    void texts()
    {
        const QString version = QString::fromStdString(version_text());
        QCOMPARE(version.section(QLatin1Char('\n'), 0, 0), kVersionLine);
        QVERIFY(version.contains(QLatin1String("GPL-3.0-or-later")));
        const QString help = QString::fromStdString(help_text());
        QVERIFY(help.startsWith(QLatin1String("Usage: ardley-controller ")));
        for (const char* word : { "--help", "--version", "-platform", "FELDLIB_SIM", "exit status" })
            QVERIFY2(help.contains(QLatin1String(word)), word);
    }

    void answered_without_display_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("first_line");

        QTest::newRow("--version") << QStringList { "--version" } << kVersionLine;
        QTest::newRow("--help") << QStringList { "--help" } << "Usage: ardley-controller [QT-OPTION]...";
        // Qt would abort on the xcb platform with no display: the answer comes before Qt.
        QTest::newRow("--version after -platform xcb")
            << QStringList { "-platform", "xcb", "--version" } << kVersionLine;
    }

    void answered_without_display()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, first_line);
        QProcess program;
        program.setProcessEnvironment(without_display());
        program.start(QStringLiteral(ARDLEY_PROGRAM_PATH), args);
        QVERIFY2(program.waitForFinished(60000), "the program did not end");

        const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QCOMPARE(program.readAllStandardError(), QByteArray());
        QCOMPARE(out.section(QLatin1Char('\n'), 0, 0), first_line);
    }

    void other_arguments_start_the_program_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("platform"); // QT_QPA_PLATFORM, or "" for none

        QTest::newRow("unknown option") << QStringList { "--no-such-option" } << "offscreen";
        QTest::newRow("unknown options and values")
            << QStringList { "-x", "--no-such-option=1", "value" } << "offscreen";
        QTest::newRow("a file a launcher passes") << QStringList { "no-such-folder/project.fip" } << "offscreen";
        // With no display and no platform in the environment, only Qt's own reading of
        // -platform lets the program start: Qt's arguments reach the application object.
        QTest::newRow("Qt's -platform") << QStringList { "-platform", "offscreen" } << "";
        QTest::newRow("Qt's -platform beside an unknown option")
            << QStringList { "--no-such-option", "-platform", "offscreen" } << "";
    }

    void other_arguments_start_the_program()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, platform);
        QProcessEnvironment env = without_display();
        if (!platform.isEmpty())
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("ardley.startup.info=true"));

        QProcess program;
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(ARDLEY_PROGRAM_PATH), args);
        QVERIFY(program.waitForStarted(30000));

        // Bounded: the program scans the simulated systems and shows its device dialog, then
        // waits there for the operator; it says so in its start-up log.
        QByteArray output;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!output.contains(kDialogPainted) && program.state() == QProcess::Running
            && std::chrono::steady_clock::now() < deadline) {
            program.waitForReadyRead(200);
            output += program.readAll();
        }
        output += program.readAll();
        QVERIFY2(output.contains(kDialogShown), output.constData());
        QVERIFY2(output.indexOf(kDialogPainted) > output.indexOf(kDialogShown), output.constData());
        QCOMPARE(output.count(kDialogPainted), 1);
        QCOMPARE(program.state(), QProcess::Running);

        // Ends as a closed dialog does: exit status 0.
        program.terminate();
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
