// SPDX-License-Identifier: GPL-3.0-or-later
// Every malformed image project and LUT file that the readers must refuse, fed to the program:
// a project ends the start-up with its box and status 1; a LUT gives its box and leaves the
// Compensation tab as it first was, with nothing of the earlier LUT kept.

#include "MalformedInputs.h"
#include "ProgramScenario.h"
#include "WindowRig.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <string>

namespace {

// Feeds damaged projects, damaged LUT tables and paths that are not regular files to the program,
// and checks how each is refused. The data slots pass only an index into a case table, and the
// test slot looks the case up again. Project cases go through a whole program run and are judged
// by what ScenarioRun holds afterwards. LUT cases press the buttons of the Compensation tab in a
// WindowRig and compare TabState snapshots taken before and after. Each row starts from a freshly
// reset simulator with one system, SIM0.
QString write_bytes(const QTemporaryDir& dir, const QString& name, const std::string& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    // The size is passed explicitly, so zero bytes inside damaged content are written too and do
    // not cut the file short.
    file.write(bytes.data(), qint64(bytes.size()));
    return path;
}

struct TabState {
    QString file, kind, range, points;
    bool loaded;
    // Compares all five members, so a tab that shows the right labels but still holds a table is
    // not equal to an empty one.
    bool operator==(const TabState&) const = default;
};

TabState state_of(const CompensationWidget& tab)
{
    // Any one of the three holders counts as loaded, so a tab that cleared its LUT but kept a
    // channel table still reports true.
    return { tab.ed_file->text(), tab.lbl_kind->text(), tab.lbl_range->text(), tab.lbl_points->text(),
        tab.loaded_lut().has_value() || tab.global_table() || !tab.channel_tables().empty() };
}

// QCOMPARE finds this overload by the argument's type and prints its text on a mismatch. QTest
// frees the returned string, so it has to be newly allocated, as QTest::toString does.
char* toString(const TabState& state)
{
    return QTest::toString(QStringLiteral("file=%1 kind=%2 range=%3 points=%4 loaded=%5")
                               .arg(state.file, state.kind, state.range, state.points)
                               .arg(state.loaded));
}

} // namespace

class TestBadFiles : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { reset_world({ fast_system("SIM0") }); }
    void cleanup() { Feld::Sim::ClearFaults(); }

    void malformed_project_data()
    {
        QTest::addColumn<int>("index");
        const auto& cases = FeldTest::MalformedFipCases();
        for (int i = 0; i < int(cases.size()); ++i)
            QTest::newRow(cases[std::size_t(i)].name) << i;
    }

    void malformed_project()
    {
        QFETCH(int, index);
        const FeldTest::FipCase& bad = FeldTest::MalformedFipCases()[std::size_t(index)];
        QTemporaryDir dir;
        // The project is built whole and then damaged in place, so the case's damage is what
        // separates it from the project the builder made.
        std::string bytes = FeldTest::SmallProjectBytes(dir.filePath(QStringLiteral("good.fip")).toStdString());
        bad.damage(bytes);

        ScenarioRun run;
        run.project_path = write_bytes(dir, QStringLiteral("bad.fip"), bytes);
        run_scenario(run);

        QCOMPARE(run.status, 1);
        QVERIFY(!run.window_opened);
        QCOMPARE(run.prompts.messages.size(), 1);
        const auto& box = run.prompts.messages.constFirst();
        QCOMPARE(box.level, Prompts::Level::Critical);
        QCOMPARE(box.title, QStringLiteral("Project Error"));
        QVERIFY2(box.text.contains(QString::fromUtf8(bad.fault)), qPrintable(box.text));
        QVERIFY(!Feld::Sim::Device("SIM0").Connected());
    }

    void malformed_lut_data()
    {
        QTest::addColumn<int>("index");
        const auto& cases = FeldTest::MalformedLutCases();
        for (int i = 0; i < int(cases.size()); ++i)
            QTest::newRow(cases[std::size_t(i)].name) << i;
    }

    void malformed_lut()
    {
        QFETCH(int, index);
        const FeldTest::LutCase& bad = FeldTest::MalformedLutCases()[std::size_t(index)];
        QTemporaryDir dir;
        WindowRig rig({ "ramp" });
        CompensationWidget& tab = *rig.window->comp_widget;
        // Taken before any load, this is the state that the refused file must bring back.
        const TabState first = state_of(tab);

        // A good table goes in first and is seen to load. Without it, a tab that ignored the bad
        // file would look the same as one that cleared itself.
        rig.prompts.file_answer = write_bytes(dir, QStringLiteral("good.lut"), FeldTest::kGoodLut);
        tab.btn_load->click();
        QVERIFY(state_of(tab).loaded);
        QVERIFY(rig.prompts.messages.isEmpty());

        rig.prompts.file_answer = write_bytes(dir, QStringLiteral("bad.lut"), bad.change(FeldTest::kGoodLut));
        tab.btn_load->click();

        // The comparison is with the state before the good load, so keeping the good table after a
        // refusal fails here.
        QCOMPARE(state_of(tab), first);
        QCOMPARE(rig.prompts.messages.size(), 1);
        const auto& box = rig.prompts.messages.constFirst();
        QCOMPARE(box.level, Prompts::Level::Critical);
        QVERIFY2(box.text.contains(QString::fromUtf8(bad.fault)), qPrintable(box.text));

        // Nothing of the earlier table can reach the device now.
        rig.prompts.messages.clear();
        Feld::Sim::ClearJournal();
        tab.btn_download->click();
        tab.btn_store->click();
        // Download and store both begin by making a CompensationTableDownload, so the absence of
        // that one name from the journal covers both buttons.
        QVERIFY(!journal_calls("SIM0").join('\n').contains(QStringLiteral("CompensationTableDownload")));
    }

    // A named pipe, a directory, a socket or a device chosen as either file: the usual box at
    // once, never a window stuck in a read.
    void special_file_data()
    {
        QTest::addColumn<int>("index");
        const auto& cases = FeldTest::SpecialFileCases();
        for (int i = 0; i < int(cases.size()); ++i)
            QTest::newRow(cases[std::size_t(i)].name) << i;
    }

    void special_file()
    {
        QFETCH(int, index);
        const FeldTest::SpecialFileCase& special = FeldTest::SpecialFileCases()[std::size_t(index)];
        QTemporaryDir dir;
        const auto refused
            = [](const QString& path) { return QStringLiteral("'%1': is not a regular file").arg(path); };

        ScenarioRun run;
        // The path that make returns, not the one it was given, goes to the program and into the
        // expected text.
        run.project_path
            = QString::fromStdString(special.make(dir.filePath(QStringLiteral("project.fip")).toStdString()));
        run_scenario(run);
        QCOMPARE(run.status, 1);
        QVERIFY(!run.window_opened);
        QCOMPARE(run.prompts.messages.size(), 1);
        QCOMPARE(run.prompts.messages.constFirst().title, QStringLiteral("Project Error"));
        QVERIFY2(run.prompts.messages.constFirst().text.contains(refused(run.project_path)),
            qPrintable(run.prompts.messages.constFirst().text));

        WindowRig rig({ "ramp" });
        CompensationWidget& tab = *rig.window->comp_widget;
        // No table is loaded beforehand here, so this part checks only that a refused path changes
        // nothing on an untouched tab.
        const TabState first = state_of(tab);
        rig.prompts.file_answer
            = QString::fromStdString(special.make(dir.filePath(QStringLiteral("table.lut")).toStdString()));
        tab.btn_load->click();
        QCOMPARE(state_of(tab), first);
        QCOMPARE(rig.prompts.messages.size(), 1);
        QCOMPARE(rig.prompts.messages.constFirst().level, Prompts::Level::Critical);
        QVERIFY2(rig.prompts.messages.constFirst().text.contains(refused(rig.prompts.file_answer)),
            qPrintable(rig.prompts.messages.constFirst().text));
    }
};

QTEST_MAIN(TestBadFiles)
#include "tst_badfiles.moc"
