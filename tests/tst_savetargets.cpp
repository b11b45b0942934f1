// SPDX-License-Identifier: GPL-3.0-or-later
// The program's saves (a plot as PNG or PDF, Save Log) pointed at every kind of target in the
// table the library's writers run too: only a regular file is replaced, and a failure leaves
// the old file as it was with a box that names it.

#include "SaveTargets.h"
#include "WindowRig.h"
#include "ui/PlotCanvas.h"
#include "ui/PlotModule.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

enum class Writer { PlotPng, PlotPdf, SaveLog };

} // namespace

Q_DECLARE_METATYPE(Writer)
Q_DECLARE_METATYPE(FeldTest::SaveSetup)

class TestSaveTargets : public QObject {
    Q_OBJECT

    QTemporaryDir _root;
    RecordingPrompts _plot_prompts;
    std::unique_ptr<PlotCanvas> _canvas;
    std::unique_ptr<WindowRig> _rig;

private slots:
    void initTestCase()
    {
        QVERIFY(_root.isValid());
        _canvas = std::make_unique<PlotCanvas>(QStringLiteral("Amplitude"), nullptr, prompts_plot_host(_plot_prompts));
        _canvas->resize(400, 300);
        _canvas->addGraph()->setData(QVector<double> { 1, 2, 3, 4 }, QVector<double> { 10, 40, 20, 30 });
        _canvas->fit_to_data();
        _canvas->replot();
        _rig = std::make_unique<WindowRig>(QStringList { QStringLiteral("a") });
        QVERIFY(_rig->wait_for_download());
    }

    void cleanupTestCase()
    {
        _rig.reset();
        _canvas.reset();
    }

    void replaces_only_a_regular_file_data()
    {
        QTest::addColumn<Writer>("writer");
        QTest::addColumn<FeldTest::SaveSetup>("setup");
        const std::pair<const char*, Writer> writers[] = {
            { "plot PNG", Writer::PlotPng },
            { "plot PDF", Writer::PlotPdf },
            { "Save Log", Writer::SaveLog },
        };
        for (const auto& [writer_name, writer] : writers)
            for (const FeldTest::SaveCase& c : FeldTest::SaveCases())
                QTest::addRow("%s, %s", writer_name, c.name) << writer << c.setup;
    }

    void replaces_only_a_regular_file()
    {
        QFETCH(Writer, writer);
        QFETCH(FeldTest::SaveSetup, setup);
        // Each name has its writer's ending, since a save adds the ending to a name without one.
        const char* name = writer == Writer::PlotPng ? "target.png"
            : writer == Writer::PlotPdf              ? "target.pdf"
                                                     : "target.log";
        const FeldTest::SaveScene scene(
            std::filesystem::path(_root.path().toStdString()) / QTest::currentDataTag(), setup, name);
        if (!scene.skipped().empty())
            QSKIP(scene.skipped().c_str());
        RecordingPrompts& prompts = writer == Writer::SaveLog ? _rig->prompts : _plot_prompts;
        prompts.messages.clear();
        prompts.save_answer = QString::fromStdString(scene.target());
        switch (writer) {
        case Writer::PlotPng:
            _canvas->save_png();
            break;
        case Writer::PlotPdf:
            _canvas->save_pdf();
            break;
        case Writer::SaveLog:
            _rig->window->save_log();
            break;
        }
        std::string error;
        for (const RecordingPrompts::Message& m : std::as_const(prompts.messages)) {
            QCOMPARE(m.level, Prompts::Level::Critical);
            error += (m.title + QLatin1Char('|') + m.text + QLatin1Char('|') + m.informative).toStdString();
        }
        QVERIFY2(prompts.messages.size() <= 1, error.c_str());
        std::string wrong;
        for (const std::string& w : scene.check(error))
            wrong += w + "\n";
        QVERIFY2(wrong.empty(), wrong.c_str());
    }
};

QTEST_MAIN(TestSaveTargets)
#include "tst_savetargets.moc"
