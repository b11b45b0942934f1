// SPDX-License-Identifier: GPL-3.0-or-later
// The plotting module as the program meets it: not loaded until the Compensation tab makes its
// plots, then loaded from beside the program; and a module that cannot be loaded, where the tab
// says why in the plots' place and loads and downloads tables as ever. This test links the ui only,
// as the program does, not the module.

#include "LutFiles.h"
#include "RecordingPrompts.h"
#include "SessionRig.h"
#include "SimWorld.h"
#include "ui/CompensationWidget.h"
#include "ui/PlotModule.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLibraryInfo>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <link.h>

#include <string>

namespace {

const std::string kPort = "SIM0";
const LutShape kChannels1And3 { false, 4, 40, 160, 3, { 1, 3 } };

/// Whether a library whose file name begins with `name` is loaded in this process.
bool loaded(const char* name)
{
    struct Search {
        QByteArray name;
        bool found = false;
    } search { name };
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            const QByteArray file = QByteArray(info->dlpi_name ? info->dlpi_name : "");
            s->found = s->found || file.mid(file.lastIndexOf('/') + 1).startsWith(s->name);
            return 0;
        },
        &search);
    return search.found;
}

QList<QWidget*> plot_row(CompensationWidget& tab)
{
    auto* plots = qobject_cast<QHBoxLayout*>(tab.layout()->itemAt(1)->layout());
    if (!plots)
        return {};
    return { plots->itemAt(0)->widget(), plots->itemAt(1)->widget() };
}

} // namespace

class TestPlotModule : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;

private Q_SLOTS:
    void initTestCase() { QVERIFY(_dir.isValid()); }
    void init() { reset_world({ fast_system(kPort) }); }
    void cleanup()
    {
        Feld::Sim::ClearFaults();
        PlotModule::look_only_at_for_tests({});
    }

    // First: nothing in this process has made a plot yet.
    void loaded_when_the_plots_are_made()
    {
        for (const char* library : { "libQCustomPlotQt6", "libQt6PrintSupport", "libardley-plots" })
            QVERIFY2(!loaded(library), library);
        QCOMPARE(PlotModule::loaded_file(), QString());

        RecordingPrompts prompts;
        CompensationWidget tab(nullptr, prompts);

        // Beside the program in the build tree; the test installed_plots_found runs a copy of this
        // test in an installed tree, which has none there, and names the file it must find.
        QCOMPARE(PlotModule::loaded_file(),
            qEnvironmentVariable("ARDLEY_EXPECT_PLOTS_FILE",
                QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("libardley-plots.so"))));
        QCOMPARE(PlotModule::error(), QString());
        for (const char* library : { "libQCustomPlotQt6", "libQt6PrintSupport", "libardley-plots" })
            QVERIFY2(loaded(library), library);
        QCOMPARE(plot_row(tab), QList<QWidget*>({ tab.amp_canvas->widget(), tab.phase_canvas->widget() }));
        for (PlotArea* area : { tab.amp_canvas, tab.phase_canvas }) {
            QVERIFY(area->widget()->inherits("QCustomPlot"));
            QCOMPARE(area->widget()->parentWidget(), &tab);
        }

        // The tab draws and reads out through the module's areas.
        prompts.file_answer = write_lut(_dir, QStringLiteral("table.lut"), kChannels1And3);
        tab.load_lut();
        QVERIFY(tab.loaded_lut());
        for (PlotArea* area : { tab.amp_canvas, tab.phase_canvas }) {
            QCOMPARE(area->graph_count(), 2);
            QCOMPARE(area->curve_name(0), QStringLiteral("CH1"));
            QCOMPARE(area->curve_name(1), QStringLiteral("CH3"));
        }
        QCOMPARE(tab.readout_at(40).split(QLatin1Char('\n')).size(), 2);
        QVERIFY(tab.readout_at(40).startsWith(QStringLiteral("CH1: 40.000 MHz, ")));
        QVERIFY(prompts.messages.isEmpty());
    }

    void without_the_module_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("reason"); // a part of the loader's words
        const QString missing = _dir.filePath(QStringLiteral("missing/libardley-plots.so"));
        QTest::newRow("no such file") << missing << missing;
        const QString text = write_text_file(_dir, QStringLiteral("libardley-plots.so"), QStringLiteral("no ELF\n"));
        QTest::newRow("not a library") << text << text;
        // A library, but another one: no entry point.
        QTest::newRow("no entry point")
            << QDir(QLibraryInfo::path(QLibraryInfo::LibrariesPath)).filePath(QStringLiteral("libQt6Core.so.6"))
            << QStringLiteral("ardley_make_plot_area");
    }

    void without_the_module()
    {
        QFETCH(QString, file);
        QFETCH(QString, reason);
        PlotModule::look_only_at_for_tests(file);
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("^Plots are not available: .*") + QRegularExpression::escape(reason)));

        RecordingPrompts prompts;
        CompensationWidget tab(connected_session(), prompts);

        QCOMPARE(PlotModule::loaded_file(), QString());
        QVERIFY2(PlotModule::error().contains(reason), qPrintable(PlotModule::error()));
        const QString why = QStringLiteral("Plots are not available: ") + PlotModule::error();
        const auto verify_places = [&] {
            QCOMPARE(plot_row(tab), QList<QWidget*>({ tab.amp_canvas->widget(), tab.phase_canvas->widget() }));
            const std::pair<PlotArea*, QString> places[]
                = { { tab.amp_canvas, QStringLiteral("Amplitude Compensation") },
                      { tab.phase_canvas, QStringLiteral("Phase Compensation") } };
            for (const auto& [area, title] : places) {
                auto* label = qobject_cast<QLabel*>(area->widget());
                QVERIFY(label);
                QCOMPARE(label->text(), title + QStringLiteral("\n\n") + why);
                QCOMPARE(label->minimumHeight(), 320);
                QCOMPARE(area->graph_count(), 0);
            }
            // As with the plots, nothing on the page wraps by width.
            QVERIFY(!tab.hasHeightForWidth());
        };
        verify_places();

        // Tables load and download as ever; the places keep saying why there are no plots.
        prompts.file_answer = write_lut(_dir, QStringLiteral("table.lut"), kChannels1And3);
        tab.load_lut();
        QVERIFY(tab.loaded_lut());
        QCOMPARE(tab.lbl_points->text(), QStringLiteral("Points: 3"));
        QVERIFY(tab.btn_download->isEnabled());
        QVERIFY(prompts.messages.isEmpty());
        QCOMPARE(tab.readout_at(40), QString());
        verify_places();

        tab.btn_download->click();
        QCOMPARE(prompts.messages.size(), 1);
        QCOMPARE(prompts.messages.front().title, QStringLiteral("Download complete"));
        QCOMPARE(filled_slots(kPort), QList<int>({ 1, 3 }));
        verify_places();
    }
};

QTEST_MAIN(TestPlotModule)
#include "tst_plotmodule.moc"
