// SPDX-License-Identifier: GPL-3.0-or-later
// The Compensation tab without a device: its first state, the stored-name field, loading LUT
// files of every kind (what is tried, kept, shown and plotted), cancelled and failed loads, and
// the table-to-curve conversion.

#include "LutFiles.h"
#include "RecordingPrompts.h"
#include "SimWorld.h"
#include "ui/CompensationWidget.h"
#include "ui/PlotCanvas.h"

#include <feld/Compensation.h>
#include <feld/CompensationFile.h>
#include <feld/sim/Simulator.h>

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

// Names come back in the order the graphs were added, so comparing the result with a list checks
// order as well as content.
QStringList graph_names(const PlotCanvas* canvas)
{
    QStringList names;
    for (int i = 0; i < canvas->graphCount(); ++i)
        names << canvas->graph(i)->name();
    return names;
}

// A hidden legend gives an empty list even if it still holds items, so a match with a non-empty
// list also proves that the legend is visible. Items that don't belong to a plottable are skipped.
QStringList legend_names(const PlotCanvas* canvas)
{
    QStringList names;
    if (!canvas->legend->visible())
        return names;
    for (int i = 0; i < canvas->legend->itemCount(); ++i)
        if (auto* item = qobject_cast<QCPPlottableLegendItem*>(canvas->legend->item(i)))
            names << item->plottable()->name();
    return names;
}

/// Channels whose table the importer was asked for, in call order.
QList<int> retrieved_channels()
{
    // An entry without a channel is listed as -1 instead of being dropped, so it shows up as a
    // mismatch in the comparison. The journal runs on across loads, so callers clear it just
    // before the load they want to look at.
    QList<int> channels;
    for (const Feld::Sim::JournalEntry& entry : Feld::Sim::Journal())
        if (entry.op == "CompensationTableImporter.RetrieveChannelLUT")
            channels << entry.channel.value_or(-1);
    return channels;
}

// Both ends are included: range(1, 4) gives 1, 2, 3, 4. A last value below the first gives an
// empty list.
QList<int> range(int first, int last)
{
    QList<int> values;
    for (int i = first; i <= last; ++i)
        values << i;
    return values;
}

// With a number the rule is tied to that channel's retrieval. The row in which every retrieval
// fails passes std::nullopt instead and so leaves the rule without a channel.
Feld::Sim::FaultRule retrieve_fault(std::optional<int> channel)
{
    Feld::Sim::FaultRule rule = raise_fault("CompensationTableImporter.RetrieveChannelLUT", "no such table");
    rule.channel = channel;
    return rule;
}

using Setup = std::function<void()>;

} // namespace

// The macro specialises a Qt template, so it has to stand outside the unnamed namespace, and
// before the test data columns that use these types.
Q_DECLARE_METATYPE(LutShape)
Q_DECLARE_METATYPE(Setup)

class TestCompensationLoad : public QObject {
    Q_OBJECT

private:
    // Lives as long as the test object, so files written by a _data function are still there when
    // its rows run. The directory is removed with the object.
    QTemporaryDir _dir;

    // The tab as it is after construction and after every failed load.
    static void verify_empty(const CompensationWidget& tab)
    {
        // A failing check here returns from this helper and not from the test that called it, so
        // the caller's remaining lines still run.
        QVERIFY(!tab.loaded_lut());
        QVERIFY(!tab.is_global_lut());
        QVERIFY(!tab.global_table());
        QVERIFY(tab.channel_tables().empty());
        QCOMPARE(tab.channel_count(), 0);
        QCOMPARE(tab.ed_file->text(), QString());
        QCOMPARE(tab.ed_file->placeholderText(), QStringLiteral("No LUT loaded"));
        QCOMPARE(tab.lbl_kind->text(), QStringLiteral("Type: -"));
        QCOMPARE(tab.lbl_range->text(), QStringLiteral("Range: -"));
        QCOMPARE(tab.lbl_points->text(), QStringLiteral("Points: -"));
        // Without a LUT there is nothing to send or store, but loading stays possible so that the
        // user can try another file.
        QVERIFY(!tab.btn_download->isEnabled());
        QVERIFY(!tab.btn_store->isEnabled());
        QVERIFY(tab.btn_load->isEnabled());
        const std::pair<PlotCanvas*, QString> canvases[] = {
            { plot_canvas(tab.amp_canvas), QStringLiteral("No amplitude data") },
            { plot_canvas(tab.phase_canvas), QStringLiteral("No phase data") },
        };
        for (const auto& [canvas, message] : canvases) {
            QCOMPARE(canvas->placeholder_text(), message);
            QCOMPARE(canvas->graphCount(), 0);
            QVERIFY(!canvas->legend->visible());
            // These are the settings that load() expects to be switched on after a success. A
            // failed load has to take them back, not just remove the graphs.
            for (QCPAxis* axis : { canvas->xAxis, canvas->yAxis }) {
                QVERIFY(!axis->ticks());
                QVERIFY(!axis->tickLabels());
                QCOMPARE(axis->label(), QString());
                QVERIFY(!axis->grid()->visible());
                QVERIFY(axis->visible()); // the frame stays
            }
        }
        QCOMPARE(plot_canvas(tab.amp_canvas)->title(), QStringLiteral("Amplitude Compensation"));
        QCOMPARE(plot_canvas(tab.phase_canvas)->title(), QStringLiteral("Phase Compensation"));
    }

    // The values are the global flag, the reported channel count, the lower and upper frequency in
    // MHz, the points per table and the channels that have a table. The tests load this file
    // first, so that anything left over from it would show after the next load.
    QString four_channel_lut()
    {
        return write_lut(_dir, QStringLiteral("four.lut"), { false, 4, 50, 150, 5, { 1, 2, 3, 4 } });
    }

private Q_SLOTS:
    // If this fails, QtTest runs none of the test functions, as they could not write their files.
    void initTestCase() { QVERIFY(_dir.isValid()); }
    // Runs before each data row too, but after the _data function, which QtTest calls once for all
    // rows of a test.
    void init() { reset_world({}); }
    // QtTest calls this even after a failed row, so a fault added by one row can't reach the next.
    void cleanup() { Feld::Sim::ClearFaults(); }

    void first_state()
    {
        // The prompts object is declared before the tab and so outlives it. The tab keeps working
        // with this very object: tests change file_answer after construction and the next load
        // sees it.
        RecordingPrompts prompts;
        CompensationWidget tab(nullptr, prompts);
        verify_empty(tab);

        QCOMPARE(tab.btn_load->text(), QStringLiteral("Load .lut"));
        QCOMPARE(tab.btn_download->text(), QStringLiteral("Download to device"));
        QCOMPARE(tab.btn_store->text(), QStringLiteral("Store to non-volatile memory"));
        QVERIFY(tab.ed_file->isReadOnly());
        QCOMPARE(tab.ed_store_name->text(), QStringLiteral("LUT1"));
        QCOMPARE(tab.ed_store_name->maxLength(), 24);
        QCOMPARE(tab.ed_store_name->toolTip(), QStringLiteral("Allowed: A-Z a-z 0-9 _ -   (max 24 chars)"));
        QCOMPARE(tab.lbl_store_hint->text(),
            QStringLiteral("Stored name may only contain letters, numbers, '_' or '-'. Maximum 24 characters."));
        // Nothing on the page wraps, so it needs only its minimum height, and that minimum still
        // fits a window of 1000 pixels across.
        QVERIFY(!tab.hasHeightForWidth());
        QVERIFY(tab.minimumSizeHint().width() <= 900);

        // Only the plots row grows; the canvases share it equally. The buttons sit beside the
        // storage box, at its foot.
        auto* outer = qobject_cast<QVBoxLayout*>(tab.layout());
        // The cast gives null for any other kind of layout, so this check has to come before the
        // pointer is used.
        QVERIFY(outer);
        QCOMPARE(outer->count(), 3);
        // With stretch 0 above and below and 1 in the middle, spare height goes to the plots row.
        QCOMPARE(QList<int>({ outer->stretch(0), outer->stretch(1), outer->stretch(2) }), QList<int>({ 0, 1, 0 }));
        auto* bottom = qobject_cast<QHBoxLayout*>(outer->itemAt(2)->layout());
        QVERIFY(bottom);
        // indexOf gives -1 for a widget that isn't in the layout, so these lines check membership
        // as well as position.
        QCOMPARE(bottom->indexOf(tab.btn_download), 1);
        QCOMPARE(bottom->indexOf(tab.btn_store), 2);
        auto* plots = qobject_cast<QHBoxLayout*>(outer->itemAt(1)->layout());
        QVERIFY(plots);
        QCOMPARE(plots->spacing(), 8);
        QCOMPARE(plots->indexOf(plot_canvas(tab.amp_canvas)), 0);
        QCOMPARE(plots->indexOf(plot_canvas(tab.phase_canvas)), 1);
        QCOMPARE(plots->stretch(0), 1);
        QCOMPARE(plots->stretch(1), 1);
        QCOMPARE(plot_canvas(tab.amp_canvas)->minimumHeight(), 320);
        QVERIFY(prompts.messages.isEmpty());
    }

    void store_name_field_data()
    {
        // Chooses the way in: false sends single key presses, true inserts the whole text at once.
        // The two differ for bad input, because a key press is judged by itself while inserted
        // text is taken or refused as a whole.
        QTest::addColumn<bool>("paste");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("shown");
        QTest::newRow("typed: letters, digits, _ and -")
            << false << QStringLiteral("Ab_9-z") << QStringLiteral("Ab_9-z");
        // The blank, '.', '!' and '/' are each refused as they are typed, and the letters around
        // them go in, which leaves "abcd".
        QTest::newRow("typed: blank and punctuation left out")
            << false << QStringLiteral("a b.c!/d") << QStringLiteral("abcd");
        QTest::newRow("typed: at most 24") << false << QString(30, QLatin1Char('x')) << QString(24, QLatin1Char('x'));
        QTest::newRow("typed: empty while editing") << false << QString() << QString();
        QTest::newRow("pasted: allowed name") << true << QStringLiteral("ok_NAME-1") << QStringLiteral("ok_NAME-1");
        // One bad character refuses the whole text: neither the L nor the t gets in. The escape
        // takes exactly four hex digits, so the t after it is a letter of its own.
        QTest::newRow("pasted: non-ASCII letter refused") << true << QStringLiteral("L\u00FCt") << QString();
        QTest::newRow("pasted: blank refused") << true << QStringLiteral("LUT 2") << QString();
    }

    void store_name_field()
    {
        QFETCH(bool, paste);
        QFETCH(QString, input);
        QFETCH(QString, shown);
        RecordingPrompts prompts;
        CompensationWidget tab(nullptr, prompts);
        // The field starts with "LUT1". Without clearing it the input would be added to that name,
        // and the rows would also reach the length limit sooner.
        tab.ed_store_name->selectAll();
        QTest::keyClick(tab.ed_store_name, Qt::Key_Backspace);
        QCOMPARE(tab.ed_store_name->text(), QString());
        // QLineEdit::insert() validates the resulting text in one step, which makes it stand in
        // for a paste without touching the clipboard.
        if (paste)
            tab.ed_store_name->insert(input);
        else
            QTest::keyClicks(tab.ed_store_name, input);
        QCOMPARE(tab.ed_store_name->text(), shown);
    }

    void load_data()
    {
        QTest::addColumn<LutShape>("shape");
        // A callable and not a direct call, because the _data function runs before any row. A
        // fault added here at once would hit the first row, whichever it is, and be cleared after
        // it.
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("range");
        QTest::addColumn<QString>("points");
        QTest::addColumn<QStringList>("series");
        QTest::addColumn<QList<int>>("tried");

        const Setup none = [] {};
        // A global LUT has a single table, so no channel table may be asked for and the list of
        // tried channels is empty.
        QTest::newRow("global") << LutShape { true, 4, 20, 200, 5, {} } << none << QStringLiteral("Type: Global LUT")
                                << QStringLiteral("Range: 20.000 to 200.000 MHz") << QStringLiteral("Points: 5")
                                << QStringList { QStringLiteral("Global") } << QList<int>();
        // A global table without points still counts as loaded and gets its "Global" graph, with
        // no data in it. Channel tables without points are dropped instead.
        QTest::newRow("global without points")
            << LutShape { true, 4, 20, 200, 0, {} } << none << QStringLiteral("Type: Global LUT")
            << QStringLiteral("Range: 20.000 to 200.000 MHz") << QStringLiteral("Points: 0")
            << QStringList { QStringLiteral("Global") } << QList<int>();
        // All four channels are asked for, but just the tables with points are kept and plotted.
        // Frequencies are shown with three decimals, so 40.25 becomes 40.250.
        QTest::newRow("channels 1 and 3 of 4, 2 and 4 empty")
            << LutShape { false, 4, 40.25, 159.9, 3, { 1, 3 } } << none
            << QStringLiteral("Type: Per-channel LUT (4 channel(s))") << QStringLiteral("Range: 40.250 to 159.900 MHz")
            << QStringLiteral("Points: 3") << QStringList { QStringLiteral("CH1"), QStringLiteral("CH3") }
            << range(1, 4);
        // Channel 2 has a table in the file, but its retrieval raises an error. That costs this
        // one channel and not the load: 3 and 4 are still tried and no message appears. 87.6543 is
        // shown rounded, as 87.654.
        QTest::newRow("channels 1 and 3 of 4, 2 fails, 4 empty")
            << LutShape { false, 4, 87.6543, 120, 3, { 1, 2, 3 } }
            << Setup([] { Feld::Sim::AddFault(retrieve_fault(2)); })
            << QStringLiteral("Type: Per-channel LUT (4 channel(s))") << QStringLiteral("Range: 87.654 to 120.000 MHz")
            << QStringLiteral("Points: 3") << QStringList { QStringLiteral("CH1"), QStringLiteral("CH3") }
            << range(1, 4);
        QTest::newRow("reports 6: channels 1 to 6 tried")
            << LutShape { false, 6, 40, 160, 2, { 2, 6 } } << none
            << QStringLiteral("Type: Per-channel LUT (6 channel(s))") << QStringLiteral("Range: 40.000 to 160.000 MHz")
            << QStringLiteral("Points: 2") << QStringList { QStringLiteral("CH2"), QStringLiteral("CH6") }
            << range(1, 6);
        // The label repeats the reported count of 1, yet four channels are tried. Together the
        // rows show the larger of 4 and the reported count: 1 gives 4, 4 gives 4, 6 gives 6 and 16
        // gives 16.
        QTest::newRow("reports 1: channels 1 to 4 still tried")
            << LutShape { false, 1, 40, 160, 2, { 1 } } << none
            << QStringLiteral("Type: Per-channel LUT (1 channel(s))") << QStringLiteral("Range: 40.000 to 160.000 MHz")
            << QStringLiteral("Points: 2") << QStringList { QStringLiteral("CH1") } << range(1, 4);
        // The file is written with channel 10 ahead of 2, and the series must come out by number.
        // Sorted as text, "CH10" would come before "CH2".
        QTest::newRow("reports 16: CH2 before CH10")
            << LutShape { false, 16, 40, 160, 2, { 10, 2 } } << none
            << QStringLiteral("Type: Per-channel LUT (16 channel(s))") << QStringLiteral("Range: 40.000 to 160.000 MHz")
            << QStringLiteral("Points: 2") << QStringList { QStringLiteral("CH2"), QStringLiteral("CH10") }
            << range(1, 16);
    }

    void load()
    {
        QFETCH(LutShape, shape);
        QFETCH(Setup, setup);
        QFETCH(QString, kind);
        // This local hides the range() helper for the rest of the function.
        QFETCH(QString, range);
        QFETCH(QString, points);
        QFETCH(QStringList, series);
        QFETCH(QList<int>, tried);

        RecordingPrompts prompts;
        CompensationWidget tab(nullptr, prompts);
        // Loading replaces whatever was loaded before.
        prompts.file_answer = four_channel_lut();
        tab.load_lut();
        prompts.file_answer = write_lut(_dir, QStringLiteral("under-test.lut"), shape);
        // Faults are added after the first load, which has to succeed, and the journal is cleared
        // after that, so that retrieved_channels() sees the second load alone.
        setup();
        Feld::Sim::ClearJournal();
        QSignalSpy amp_drawn(plot_canvas(tab.amp_canvas), &QCustomPlot::afterReplot);

        tab.load_lut();

        // value(0) gives a default message when the list is empty, so the text can be evaluated
        // even when the check passes.
        QVERIFY2(prompts.messages.isEmpty(), qPrintable(prompts.messages.value(0).text));
        QVERIFY(tab.loaded_lut());
        QCOMPARE(tab.is_global_lut(), shape.global);
        QCOMPARE(tab.global_table() != nullptr, shape.global);
        // This is the count the file reports, not the number of tables kept: the row with channels
        // 1 and 3 still expects 4.
        QCOMPARE(tab.channel_count(), shape.channels);
        QCOMPARE(tab.ed_file->text(), prompts.file_answer);
        QCOMPARE(tab.lbl_kind->text(), kind);
        QCOMPARE(tab.lbl_range->text(), range);
        QCOMPARE(tab.lbl_points->text(), points);
        QCOMPARE(retrieved_channels(), tried);
        QVERIFY(tab.btn_download->isEnabled());
        QVERIFY(tab.btn_store->isEnabled());

        QList<int> keys;
        for (const auto& [channel, table] : tab.channel_tables())
            keys << channel;
        // Strips "CH" to get the number, so "CH10" gives 10. Finding every label among the keys
        // and then comparing the sizes proves that the two sets are equal, with no table left from
        // the first load.
        for (const QString& label : series)
            if (label != QLatin1String("Global"))
                QVERIFY(keys.contains(label.mid(2).toInt()));
        QCOMPARE(keys.size(), shape.global ? 0 : series.size());

        const std::pair<PlotCanvas*, QString> canvases[] = {
            { plot_canvas(tab.amp_canvas), QStringLiteral("Amplitude (%)") },
            { plot_canvas(tab.phase_canvas), QStringLiteral("Phase (") + QChar(0x00B0) + QLatin1Char(')') },
        };
        for (const auto& [canvas, y_label] : canvases) {
            QCOMPARE(graph_names(canvas), series);
            QCOMPARE(legend_names(canvas), series);
            QCOMPARE(canvas->placeholder_text(), QString());
            QCOMPARE(canvas->xAxis->label(), QStringLiteral("Frequency (MHz)"));
            QCOMPARE(canvas->yAxis->label(), y_label);
            QVERIFY(canvas->xAxis->ticks() && canvas->xAxis->tickLabels());
            QVERIFY(canvas->yAxis->ticks() && canvas->yAxis->tickLabels());
            QVERIFY(canvas->xAxis->grid()->visible() && canvas->yAxis->grid()->visible());
            // Each series is its own table's curve, in its own colour.
            for (int g = 0; g < canvas->graphCount(); ++g) {
                const QCPGraph* graph = canvas->graph(g);
                // The number picks the expected values: 0 for the global table, otherwise the
                // channel, so "CH3" is checked against the values for 3.
                const int key = series[g] == QLatin1String("Global") ? 0 : series[g].mid(2).toInt();
                QCOMPARE(graph->data()->size(), shape.size);
                // The graph keeps its points sorted by key, so comparing by index relies on
                // lut_frequency() rising with i. With a size of 0 the loop doesn't run and the
                // size check above stands alone.
                for (int i = 0; i < shape.size; ++i) {
                    const auto point = graph->data()->at(i);
                    QCOMPARE(point->key, lut_frequency(shape, i));
                    // Both sides are narrowed to float, so differences finer than single precision
                    // don't count here. The frequencies above are compared as doubles.
                    QCOMPARE(float(point->value),
                        float(canvas == plot_canvas(tab.amp_canvas) ? lut_amplitude(key, i) : lut_phase(key, i)));
                }
                // Comparing each graph with those before it covers every pair once.
                for (int other = 0; other < g; ++other)
                    QVERIFY(graph->pen().color() != canvas->graph(other)->pen().color());
            }
        }
        QCOMPARE(plot_canvas(tab.amp_canvas)->title(), QStringLiteral("Amplitude Compensation"));
        QCOMPARE(plot_canvas(tab.phase_canvas)->title(), QStringLiteral("Phase Compensation"));

        // Drawn from the event loop, once, however many requests came before.
        QCOMPARE(amp_drawn.count(), 0);
        // Waiting here runs the event loop for the first time since the tab was made, so the
        // requests of both loads must have merged into this one drawing.
        QTRY_COMPARE(amp_drawn.count(), 1);
        // Gives a second queued drawing the chance to happen. Without this pass the count below
        // could still be 1 with another one pending.
        QCoreApplication::processEvents();
        QCOMPARE(amp_drawn.count(), 1);
    }

    void cancel_keeps_the_loaded_lut()
    {
        RecordingPrompts prompts;
        CompensationWidget tab(nullptr, prompts);
        prompts.file_answer = write_lut(_dir, QStringLiteral("ch1-ch3.lut"), { false, 4, 40, 160, 3, { 1, 3 } });
        tab.load_lut();
        QCOMPARE(tab.channel_tables().size(), std::size_t(2));

        // With no answer set, the next dialog ends without a file, as when the user cancels it.
        prompts.file_answer.clear();
        // The first load has filled the journal, so it must be emptied for the check below to say
        // anything about the cancelled one.
        Feld::Sim::ClearJournal();
        tab.load_lut();

        // The cancelled load counts too: both dialogs must open with the same settings, and the
        // second doesn't start in the directory of the first file.
        QCOMPARE(prompts.file_dialogs.size(), 2);
        for (const RecordingPrompts::FileDialog& dialog : prompts.file_dialogs) {
            QCOMPARE(dialog.parent, &tab);
            QCOMPARE(dialog.caption, QStringLiteral("Select LUT file"));
            QCOMPARE(dialog.dir, QString());
            QCOMPARE(dialog.filter, QStringLiteral("LUT files (*.lut);;All files (*)"));
        }
        QVERIFY(prompts.messages.isEmpty());
        QVERIFY(Feld::Sim::Journal().empty()); // no file was read
        QVERIFY(tab.loaded_lut());
        QCOMPARE(tab.channel_tables().size(), std::size_t(2));
        QVERIFY(tab.ed_file->text().endsWith(QStringLiteral("ch1-ch3.lut")));
        QCOMPARE(tab.lbl_kind->text(), QStringLiteral("Type: Per-channel LUT (4 channel(s))"));
        QCOMPARE(tab.lbl_points->text(), QStringLiteral("Points: 3"));
        QCOMPARE(
            graph_names(plot_canvas(tab.amp_canvas)), QStringList({ QStringLiteral("CH1"), QStringLiteral("CH3") }));
        QCOMPARE(
            graph_names(plot_canvas(tab.phase_canvas)), QStringList({ QStringLiteral("CH1"), QStringLiteral("CH3") }));
        QVERIFY(tab.btn_download->isEnabled());
        QVERIFY(tab.btn_store->isEnabled());
    }

    void failed_load_empties_the_tab_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QString>("text"); // empty: the library's own text, as its reader raises it

        const Setup none = [] {};
        QTest::newRow("not a LUT file") << write_text_file(_dir, QStringLiteral("notes.lut"), QStringLiteral("hello\n"))
                                        << none << QStringLiteral("Selected LUT file is not valid.");
        // This row and the next leave the text empty. The test then takes the expected message
        // from the exception that the reader raises for the same file.
        QTest::newRow("malformed LUT file")
            << write_text_file(_dir, QStringLiteral("bad.lut"), QStringLiteral("FELDLUT 1.0\nkind sideways\n")) << none
            << QString();
        QTest::newRow("missing file") << _dir.filePath(QStringLiteral("absent.lut")) << none << QString();
        // Channels 1 and 2 are written with no points, so neither is kept. A per-channel LUT with
        // no table left is an error, unlike a global one without points.
        QTest::newRow("every channel table empty")
            << write_lut(_dir, QStringLiteral("empty.lut"), { false, 4, 40, 160, 0, { 1, 2 } }) << none
            << QStringLiteral("Per-channel LUT detected, but no channel tables could be retrieved.");
        // A failed retrieval is passed over by itself, as the rows of load() show. It becomes an
        // error when no channel is left, and the text is then the tab's own, not that of the
        // fault.
        QTest::newRow("every channel retrieval fails")
            << write_lut(_dir, QStringLiteral("failing.lut"), { false, 4, 40, 160, 3, { 1, 2, 3, 4 } })
            << Setup([] { Feld::Sim::AddFault(retrieve_fault(std::nullopt)); })
            << QStringLiteral("Per-channel LUT detected, but no channel tables could be retrieved.");
        // The table of channel 1 has been read by the time this fails, so the tab must also let go
        // of what the new file had already delivered.
        QTest::newRow("read fails after the tables")
            << write_lut(_dir, QStringLiteral("late.lut"), { false, 4, 40, 160, 3, { 1 } })
            << Setup([] { Feld::Sim::AddFault(raise_fault("CompensationTableImporter.UpperFrequency", "disk gone")); })
            << QStringLiteral("disk gone");
        // The latest point of failure: the tables are there and the curves are being built. The
        // tab must still end up empty, with no half-drawn plot.
        QTest::newRow("a point cannot be read while plotting")
            << write_lut(_dir, QStringLiteral("points.lut"), { false, 4, 40, 160, 3, { 1 } })
            << Setup([] { Feld::Sim::AddFault(raise_fault("CompensationTable.at", "point unreadable")); })
            << QStringLiteral("point unreadable");
    }

    void failed_load_empties_the_tab()
    {
        QFETCH(QString, file);
        QFETCH(Setup, setup);
        QFETCH(QString, text);
        if (text.isEmpty()) {
            // Works out the expected text before any fault is added. QFETCH made a local copy, so
            // changing text doesn't alter the row.
            try {
                Feld::CompensationTableImporter reader(file.toStdString());
                QFAIL("the reader took the file");
            } catch (const std::exception& e) {
                text = QString::fromUtf8(e.what());
            }
        }

        RecordingPrompts prompts;
        CompensationWidget tab(nullptr, prompts);
        prompts.file_answer = four_channel_lut();
        tab.load_lut();
        // Proves that there was something to lose. Otherwise verify_empty() at the end would pass
        // on a tab that had never loaded anything.
        QVERIFY(tab.loaded_lut());
        prompts.file_answer = file;
        setup();

        tab.load_lut();

        // One box per failed load, even where four retrievals fail in turn. The check must come
        // before front(), which needs a non-empty list.
        QCOMPARE(prompts.messages.size(), 1);
        const RecordingPrompts::Message& box = prompts.messages.front();
        QCOMPARE(box.level, Prompts::Level::Critical);
        QVERIFY(box.parent == nullptr);
        QCOMPARE(box.title, QStringLiteral("Error"));
        QCOMPARE(box.text, text);
        verify_empty(tab);
    }

    void legend_avoids_the_curves_data()
    {
        QTest::addColumn<QList<double>>("y");
        QTest::addColumn<int>("corner");
        // The curve runs from bottom left to top right, so the top left and bottom right corners
        // are both free, and top left is expected.
        QTest::newRow("rising: top left") << QList<double> { 0, 25, 50, 75, 100 } << int(Qt::AlignLeft | Qt::AlignTop);
        // Top left and bottom right are taken here. Of the free top right and bottom left corners,
        // top right is expected.
        QTest::newRow("falling: top right")
            << QList<double> { 100, 75, 50, 25, 0 } << int(Qt::AlignRight | Qt::AlignTop);
        // Both top corners are taken and both bottom ones are free. The right one is expected.
        QTest::newRow("valley: bottom right")
            << QList<double> { 100, 50, 0, 50, 100 } << int(Qt::AlignRight | Qt::AlignBottom);
    }

    void legend_avoids_the_curves()
    {
        QFETCH(QList<double>, y);
        QFETCH(int, corner);
        PlotCanvas canvas(QStringLiteral("Amplitude Compensation"));
        // Whether the curve meets a corner box depends on the size of the plot, so the size is
        // fixed and the window must be exposed before anything is measured.
        canvas.resize(500, 400);
        canvas.show();
        QVERIFY(QTest::qWaitForWindowExposed(&canvas));
        // Densely sampled, so that the curve passes through every corner box it crosses.
        LutCurve curve;
        const int steps = 400;
        for (int i = 0; i <= steps; ++i) {
            // Spreads 401 samples over the positions 0 to 4 of the five given heights.
            const double t = double(i) / steps * (y.size() - 1);
            // Holds k at the last segment. At the end t is 4, and k = 4 would read y[5], past the
            // end. With k = 3 the fraction becomes 1 and the result is y[4]. In between, i = 150
            // gives t = 1.5 and k = 1, so the rising curve has 25 + 25 * 0.5 = 37.5. The list
            // needs at least two heights.
            const int k = std::min(int(t), int(y.size()) - 2);
            curve.x << t;
            curve.y << y[k] + (y[k + 1] - y[k]) * (t - k);
        }
        CompensationWidget::_plot_series(&canvas, QStringLiteral("Amplitude Compensation"),
            QStringLiteral("Amplitude (%)"), { { "CH1", std::make_shared<LutCurve>(curve) } });
        canvas.replot(); // lays out the plot area for this data
        // Runs with the plot area that the first pass laid out. The alignment is read after both.
        canvas.replot();
        // Inset 0 of the axis rectangle is the legend, which QCustomPlot puts there by default.
        QCOMPARE(int(canvas.axisRect()->insetLayout()->insetAlignment(0)), corner);
    }

    void table_to_curve()
    {
        // The frequencies are uneven and the range of 0 to 100 is wider than they are, so the two
        // can't be confused: three points spread evenly over the range would give 0, 50 and 100.
        const Feld::CompensationTable table(
            { { Feld::Percent(10), Feld::Degrees(-5) }, { Feld::Percent(20.5), Feld::Degrees(0) },
                { Feld::Percent(99), Feld::Degrees(45.25) } },
            std::vector<double> { 10.0, 12.5, 30.0 }, Feld::MHz(0), Feld::MHz(100));

        const auto amplitude = CompensationWidget::_table_curve(table, LutQuantity::Amplitude);
        const auto phase = CompensationWidget::_table_curve(table, LutQuantity::Phase);
        // Reads through the CurveData interface, index by index, so the order of the points is
        // checked too.
        const auto keys = [](const CurveData& curve) {
            QList<double> all;
            for (std::size_t i = 0; i < curve.size(); ++i)
                all << curve.key(i);
            return all;
        };
        const auto values = [](const CurveData& curve) {
            QList<double> all;
            for (std::size_t i = 0; i < curve.size(); ++i)
                all << curve.value(i);
            return all;
        };

        // x comes from the table's own frequencies, not from its range.
        QCOMPARE(keys(*amplitude), QList<double>({ 10.0, 12.5, 30.0 }));
        QCOMPARE(values(*amplitude), QList<double>({ 10.0, 20.5, 99.0 }));
        QCOMPARE(keys(*phase), keys(*amplitude));
        QCOMPARE(values(*phase), QList<double>({ -5.0, 0.0, 45.25 }));

        // An empty table must still give a curve object, as the result is dereferenced here
        // without a check. It just has no points.
        QCOMPARE(CompensationWidget::_table_curve(Feld::CompensationTable(), LutQuantity::Phase)->size(), 0u);
    }
};

// The tests create widgets, so they need the application object that this macro sets up. The moc
// file is included below because a class with Q_OBJECT is defined in this source file.
QTEST_MAIN(TestCompensationLoad)
#include "tst_compensation_load.moc"
