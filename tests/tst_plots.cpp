// SPDX-License-Identifier: GPL-3.0-or-later
// The Compensation tab's plots as the operator uses them: a pen of its own for each of sixteen
// channels, a legend that leaves the curves of the sample files free, zoom and pan of the
// frequency axis with a fit again, the read-out under the pointer, and saving as PNG and PDF.

#include "LutFiles.h"
#include "RecordingPrompts.h"
#include "SimWorld.h"
#include "ui/CompensationWidget.h"
#include "ui/PlotCanvas.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Sends wheel and mouse events to the Compensation tab's plot canvases, and then reads back their
// axis ranges, graph data, legend place and read-out text. Tests that need a table build a
// LoadedTab, which answers the file prompt, loads the table and draws both plots twice, so that
// pixel positions are settled before they are checked. Events are delivered synchronously, so
// ranges and read-outs can be read straight after sending, while the redraw waits for the event
// loop or an explicit replot. The tests share a temporary folder and the simulated world, which is
// reset before each run.
constexpr double kRangeTolerance = 1e-9;

// The prompts must be declared before the tab: members are built in order of declaration, and the
// tab's constructor is given the prompts. The tab's first argument is null because no test here
// downloads a table.
struct LoadedTab {
    RecordingPrompts prompts;
    CompensationWidget tab { nullptr, prompts };

    // Returns false when the window never appears, when the load raised a message, or when no
    // table is held afterwards. The tab is sized and shown first because the legend and pixel
    // checks need real geometry.
    bool load(const QString& path, const QSize& size)
    {
        tab.resize(size);
        tab.show();
        if (!QTest::qWaitForWindowExposed(&tab))
            return false;
        // The answer has to be in place before load_lut, which takes the path from the prompts.
        prompts.file_answer = path;
        tab.load_lut();
        // Laid out for this data, then drawn with the legend where it goes.
        for (PlotCanvas* canvas : { plot_canvas(tab.amp_canvas), plot_canvas(tab.phase_canvas) }) {
            canvas->replot();
            canvas->replot();
        }
        return prompts.messages.isEmpty() && tab.loaded_lut().has_value();
    }
};

// sendEvent runs the handler before it returns, so callers can check the canvas on the next line.
// `buttons` is what is held down after the event: the left button for a press or a drag, none for
// a hover or a release.
void send_mouse(QWidget* widget, QEvent::Type type, const QPointF& at, Qt::MouseButtons buttons)
{
    // Qt expects a move to name no causing button, even while one is held; the held ones travel in
    // `buttons`.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, widget->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Goes through QRectF because QRect's centre is rounded to whole pixels: a rectangle from 0 with a
// width of 5 has its centre at 2.5 here, but at 2 as a QRect.
QPointF plot_centre(const PlotCanvas* canvas) { return QRectF(canvas->axisRect()->rect()).center(); }

// For ranges reached by different arithmetic, such as a fit after zooming, where an exact
// comparison could fail on rounding. The tolerance is absolute, in the axis's own unit.
bool same_range(const QCPRange& a, const QCPRange& b)
{
    return qAbs(a.lower - b.lower) < kRangeTolerance && qAbs(a.upper - b.upper) < kRangeTolerance;
}

// The lowest and highest value of the points in one column of a plot.
struct Span {
    // Starts inside out, so the first value added becomes both low and high. A column without
    // points keeps the two infinities and so equals another empty column, but no column that holds
    // a finite value.
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    void add(double value)
    {
        low = std::min(low, value);
        high = std::max(high, value);
    }
};

// Per column of `range` split into `columns` equal parts, the span of each point's value.
template <typename Points> std::vector<Span> spans(const QCPRange& range, int columns, Points points)
{
    // A Span cannot be made from a number, so the braces choose the count-and-value constructor:
    // 800 columns give 800 empty spans, not a list of two.
    std::vector<Span> all { std::size_t(columns), Span {} };
    const double step = range.size() / columns;
    // `points` is a callable that receives this function and calls it with its key and value
    // pairs. Table and drawn graph thus pass through the same column arithmetic, and their spans
    // can be compared exactly. Keys outside the range are dropped; both ends of the range count as
    // inside.
    points([&](double key, double value) {
        if (key < range.lower || key > range.upper)
            return;
        // The clamp puts the upper end in the last column. With 40 to 160 in 4 columns the step is
        // 30: key 70 gives column 1, and key 160 gives 4, which becomes 3.
        int column = std::clamp(int((key - range.lower) / step), 0, columns - 1);
        // The division can round to the wrong side of a column edge. These two loops settle the
        // column by the edges themselves, so a key exactly on an inner edge belongs to the column
        // on its right.
        while (column > 0 && key < range.lower + column * step)
            --column;
        while (column < columns - 1 && key >= range.lower + (column + 1) * step)
            ++column;
        all[std::size_t(column)].add(value);
    });
    return all;
}

} // namespace

// A slot whose name ends in _data supplies the rows for the slot of the same name without it. Each
// test builds its own tab or canvas, so zoom, legend and read-out do not carry over from one to
// the next.
class TestPlots : public QObject {
    Q_OBJECT

private:
    // Lives as long as the test object and is deleted with it, so the tables written here stay
    // readable through the whole run.
    QTemporaryDir _dir;

private Q_SLOTS:
    // A failure here makes Qt Test skip the remaining tests, which could not write their tables
    // without the folder.
    void initTestCase() { QVERIFY(_dir.isValid()); }
    // Runs before every test and every data row, and leaves the simulated world with no system in
    // it.
    void init() { reset_world({}); }

    void sixteen_channels_sixteen_pens()
    {
        // Pairs of colour and line style: two pens alike in both would fall together in the set
        // and leave fewer than 16 entries.
        QSet<QPair<QRgb, int>> pens;
        for (int i = 0; i < PlotCanvas::kDistinctPens; ++i) {
            const QPen pen = PlotCanvas::series_pen(i);
            pens.insert({ pen.color().rgb(), int(pen.style()) });
            QCOMPARE(PlotCanvas::series_color(i), pen.color());
        }
        QCOMPARE(pens.size(), 16);
        // Colours first, in series order; the line style changes only once they are used up.
        QCOMPARE(PlotCanvas::series_pen(0).style(), Qt::SolidLine);
        QCOMPARE(PlotCanvas::series_pen(0).color(), QColor(0x0072B2));
        QCOMPARE(PlotCanvas::series_pen(1).color(), QColor(0xD55E00));
        // Series 8 has the colour of series 0, so the line style alone tells the two apart. Series
        // 16 starts over with the pen of series 0, so a seventeenth curve would look like the
        // first.
        QVERIFY(PlotCanvas::series_pen(8).style() != Qt::SolidLine);
        QCOMPARE(PlotCanvas::series_pen(8).color(), PlotCanvas::series_pen(0).color());
        QCOMPARE(PlotCanvas::series_pen(16), PlotCanvas::series_pen(0));

        QList<int> all;
        for (int n = 1; n <= 16; ++n)
            all << n;
        LoadedTab loaded;
        const QString path = write_lut(_dir, QStringLiteral("sixteen.lut"), { false, 16, 40, 160, 5, all });
        QVERIFY(loaded.load(path, { 1000, 700 }));
        for (PlotCanvas* canvas : { plot_canvas(loaded.tab.amp_canvas), plot_canvas(loaded.tab.phase_canvas) }) {
            QCOMPARE(canvas->graphCount(), 16);
            QSet<QPair<QRgb, int>> drawn;
            for (int g = 0; g < canvas->graphCount(); ++g) {
                // Graph g has to carry the pen of series g, so the order in which the curves are
                // added decides their look.
                QCOMPARE(canvas->graph(g)->pen(), PlotCanvas::series_pen(g));
                drawn.insert({ canvas->graph(g)->pen().color().rgb(), int(canvas->graph(g)->pen().style()) });
            }
            QCOMPARE(drawn.size(), 16);
        }
    }

    void legend_leaves_the_sample_curves_free_data()
    {
        // Four tables at three sizes make twelve rows, with names such as "global.lut at 980x560".
        QTest::addColumn<QString>("file");
        QTest::addColumn<QSize>("size");
        // The sample files, and sixteen channels, whose legend takes two columns.
        for (const QString file : { "global.lut", "ch1-ch3.lut", "four-channel.lut", "sixteen channels" }) {
            // The tab at the smallest window, at the guide's and at a wide one.
            for (const QSize size : { QSize(980, 560), QSize(1000, 900), QSize(1580, 800) })
                QTest::addRow("%s at %dx%d", qPrintable(file), size.width(), size.height()) << file << size;
        }
    }

    void legend_leaves_the_sample_curves_free()
    {
        QFETCH(QString, file);
        QFETCH(QSize, size);
        LoadedTab loaded;
        QString path = QStringLiteral(ARDLEY_EXAMPLES_DIR "/") + file;
        // This row names no sample file: the path built above is replaced by that of a table
        // written here, with 50 points for each of 16 channels.
        if (file == QLatin1String("sixteen channels")) {
            QList<int> all;
            for (int n = 1; n <= 16; ++n)
                all << n;
            path = write_lut(_dir, QStringLiteral("sixteen.lut"), { false, 16, 40, 160, 50, all });
        }
        QVERIFY(loaded.load(path, size));
        for (PlotCanvas* canvas : { plot_canvas(loaded.tab.amp_canvas), plot_canvas(loaded.tab.phase_canvas) }) {
            QVERIFY(canvas->legend->visible());
            // With at most eight rows, sixteen entries need a second column.
            QVERIFY(canvas->legend->rowCount() <= 8);
            // The outer rectangle includes the legend's margins, so a point just beside the box
            // counts as covered too.
            const QRectF legend = canvas->legend->outerRect();
            QVERIFY(canvas->axisRect()->rect().contains(legend.toRect()));
            for (int g = 0; g < canvas->graphCount(); ++g)
                for (const QCPGraphData& point : *canvas->graph(g)->data()) {
                    // The conversion uses the axis ranges and layout of the last replot, which
                    // load has already done; before that the pixels would not match the legend's
                    // rectangle.
                    const QPointF pixel(
                        canvas->xAxis->coordToPixel(point.key), canvas->yAxis->coordToPixel(point.value));
                    QVERIFY2(!legend.contains(pixel),
                        qPrintable(QStringLiteral("%1 %2 at %3 MHz under the legend")
                                       .arg(canvas->title(), canvas->graph(g)->name())
                                       .arg(point.key)));
                }
        }
    }

    // A curve through every corner and edge: the data gets headroom and the legend sits above it.
    void legend_gets_headroom_when_no_place_is_free()
    {
        // A bare canvas without a tab, filled below through the same function the tab offers for
        // its plots.
        PlotCanvas canvas(QStringLiteral("Amplitude Compensation"));
        canvas.resize(500, 400);
        canvas.show();
        QVERIFY(QTest::qWaitForWindowExposed(&canvas));
        LutCurve zigzag;
        // Ten points at 0, then ten at 100, and so on: i from 0 to 9 gives 0, 10 to 19 gives 100,
        // and 400 gives 0 again. The curve touches top and bottom all along the axis, so no corner
        // is left for the legend.
        for (int i = 0; i <= 400; ++i) {
            zigzag.x << i;
            zigzag.y << ((i / 10) % 2 == 0 ? 0.0 : 100.0);
        }
        CompensationWidget::_plot_series(&canvas, QStringLiteral("Amplitude Compensation"),
            QStringLiteral("Amplitude (%)"), { { "CH1", std::make_shared<LutCurve>(zigzag) } });
        canvas.replot();
        canvas.replot();
        QVERIFY(canvas.yAxis->range().upper > 100.0);
        const QRectF legend = canvas.legend->outerRect();
        // Pixel rows count downwards, so a larger value means lower on the screen: the curve's top
        // at 100 lies beneath the legend.
        QVERIFY(canvas.yAxis->coordToPixel(100.0) > legend.bottom());

        // A fit brings back the data's own range before the headroom is worked out again.
        canvas.fit_to_data();
        // Read before another replot, which would make room for the legend again.
        QCOMPARE(canvas.yAxis->range().upper, 100.0);
    }

    void zoom_and_pan_the_frequency_axis_then_fit()
    {
        LoadedTab loaded;
        QVERIFY(loaded.load(QStringLiteral(ARDLEY_EXAMPLES_DIR "/four-channel.lut"), { 1000, 700 }));
        PlotCanvas* canvas = plot_canvas(loaded.tab.amp_canvas);
        // Taken after the replots in load. The double-click at the end must bring back these same
        // ranges, which for the values also means that the legend needed no headroom with this
        // file.
        const QCPRange fitted_x = canvas->xAxis->range();
        const QCPRange fitted_y = canvas->yAxis->range();
        QCOMPARE(fitted_x.lower, 50.0);
        QCOMPARE(fitted_x.upper, 150.0);

        // One notch forward zooms in around the pointer; the values keep their range.
        const QPointF centre = plot_centre(canvas);
        // An angle delta of 120 is one notch of an ordinary wheel. The pointer is at the centre,
        // so both ends of the range have to move inwards.
        QWheelEvent wheel(centre, canvas->mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
            Qt::NoScrollPhase, false);
        QApplication::sendEvent(canvas, &wheel);
        const QCPRange zoomed = canvas->xAxis->range();
        QVERIFY(zoomed.size() < fitted_x.size());
        QVERIFY(zoomed.lower > fitted_x.lower && zoomed.upper < fitted_x.upper);
        QVERIFY(same_range(canvas->yAxis->range(), fitted_y));

        // Dragging to the right shows lower frequencies, at the same zoom.
        send_mouse(canvas, QEvent::MouseButtonPress, centre, Qt::LeftButton);
        // The 40 pixels downwards are there to show that the value axis ignores the vertical part
        // of a drag.
        send_mouse(canvas, QEvent::MouseMove, centre + QPointF(80, 40), Qt::LeftButton);
        send_mouse(canvas, QEvent::MouseButtonRelease, centre + QPointF(80, 40), Qt::NoButton);
        const QCPRange panned = canvas->xAxis->range();
        QVERIFY(panned.lower < zoomed.lower);
        // The pan is worked out from pixels, so the width of the range may differ by rounding.
        QVERIFY(qAbs(panned.size() - zoomed.size()) < 1e-6);
        QVERIFY(same_range(canvas->yAxis->range(), fitted_y));

        // A double-click fits both axes to the data again, and the read-out follows: it names the
        // points now under the pointer, not those under it before the fit.
        send_mouse(canvas, QEvent::MouseMove, QPointF(2, 2), Qt::NoButton); // no read-out out there
        // Starts from an empty read-out, so the text found after the double-click must come from
        // the fit and not from an earlier move.
        QCOMPARE(canvas->readout_text(), QString());
        send_mouse(canvas, QEvent::MouseButtonDblClick, centre, Qt::LeftButton);
        QVERIFY(same_range(canvas->xAxis->range(), fitted_x));
        QVERIFY(same_range(canvas->yAxis->range(), fitted_y));
        // The pixel has to be converted after the fit, since the same spot now stands for another
        // frequency.
        const QString after_fit = loaded.tab.readout_at(canvas->xAxis->pixelToCoord(centre.x()));
        // Without this, two empty texts would pass the comparison below.
        QVERIFY(!after_fit.isEmpty());
        QCOMPARE(canvas->readout_text(), after_fit);
    }

    // However fast the wheel turns or the pointer drags, the plot is drawn once per pass of the
    // event loop, with every step applied.
    void zoom_and_pan_redraw_once_per_pass_data()
    {
        QTest::addColumn<bool>("drag");
        QTest::addColumn<int>("steps");
        QTest::newRow("one notch") << false << 1;
        QTest::newRow("sixty notches") << false << 60;
        QTest::newRow("one drag move") << true << 1;
        QTest::newRow("sixty drag moves") << true << 60;
    }

    void zoom_and_pan_redraw_once_per_pass()
    {
        QFETCH(bool, drag);
        QFETCH(int, steps);
        LoadedTab loaded;
        QVERIFY(loaded.load(QStringLiteral(ARDLEY_EXAMPLES_DIR "/four-channel.lut"), { 1000, 700 }));
        PlotCanvas* canvas = plot_canvas(loaded.tab.amp_canvas);
        // Whatever the load queued is drawn first.
        QCoreApplication::processEvents();
        // The second pass handles what the first one queued. A redraw left over from the load
        // would otherwise be counted below.
        QCoreApplication::processEvents();
        int replots = 0;
        connect(canvas, &QCustomPlot::afterReplot, canvas, [&replots] { ++replots; });
        const QCPRange before = canvas->xAxis->range();
        const QPointF centre = plot_centre(canvas);
        if (drag)
            send_mouse(canvas, QEvent::MouseButtonPress, centre, Qt::LeftButton);
        // Positions are measured from the press, so sixty moves end 60 pixels to the right, where
        // the button is released.
        for (int i = 1; i <= steps; ++i) {
            if (drag) {
                send_mouse(canvas, QEvent::MouseMove, centre + QPointF(i, 0), Qt::LeftButton);
            } else {
                QWheelEvent wheel(centre, canvas->mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
                QApplication::sendEvent(canvas, &wheel);
            }
        }
        if (drag)
            send_mouse(canvas, QEvent::MouseButtonRelease, centre + QPointF(steps, 0), Qt::NoButton);
        // The event loop has not run since counting began, so a count above zero would mean that a
        // handler drew at once.
        QCOMPARE(replots, 0);
        const QCPRange after = canvas->xAxis->range();
        if (drag) {
            QVERIFY(after.lower < before.lower);
            QVERIFY(qAbs(after.size() - before.size()) < 1e-6);
        } else {
            // Each notch scales the range by the axis rectangle's factor.
            const double factor = std::pow(canvas->axisRect()->rangeZoomFactor(Qt::Horizontal), steps);
            QVERIFY2(qAbs(after.size() - before.size() * factor) < 1e-6 * before.size(),
                qPrintable(QStringLiteral("%1 vs %2").arg(after.size()).arg(before.size() * factor)));
        }
        // Runs the event loop until the queued redraw arrives or the wait times out. The further
        // pass below shows that no second redraw follows.
        QTRY_COMPARE(replots, 1);
        QCoreApplication::processEvents();
        QCOMPARE(replots, 1);
    }

    void readout_names_each_curve_at_the_pointer()
    {
        LoadedTab loaded;
        // Points at 40, 100 and 160 MHz; channels 1 and 3.
        const QString path = write_lut(_dir, QStringLiteral("two.lut"), { false, 4, 40, 160, 3, { 1, 3 } });
        QVERIFY(loaded.load(path, { 1000, 700 }));
        const QString at_100 = QStringLiteral("CH1: 100.000 MHz, 51.25 %, -9.00\u00B0\n"
                                              "CH3: 100.000 MHz, 53.25 %, -29.00\u00B0");
        // The read-out names the nearest point: 95 is 5 MHz from 100 but 55 from 40. Frequencies
        // beyond the table give its last point, as 1e6 gives 160 below.
        QCOMPARE(loaded.tab.readout_at(95.0), at_100);
        QCOMPARE(loaded.tab.readout_at(40.0).section(QLatin1Char('\n'), 0, 0),
            QStringLiteral("CH1: 40.000 MHz, 51.00 %, -10.00\u00B0"));
        QCOMPARE(loaded.tab.readout_at(1e6).section(QLatin1Char('\n'), 1, 1),
            QStringLiteral("CH3: 160.000 MHz, 53.50 %, -28.00\u00B0"));

        // The pointer over either plot shows it; leaving the plot area hides it.
        for (PlotCanvas* canvas : { plot_canvas(loaded.tab.amp_canvas), plot_canvas(loaded.tab.phase_canvas) }) {
            // 97 MHz lies between points, so the text has to come from the nearest one, at 100
            // MHz, just as for 95 above.
            const QPointF over(canvas->xAxis->coordToPixel(97.0), plot_centre(canvas).y());
            send_mouse(canvas, QEvent::MouseMove, over, Qt::NoButton);
            QCOMPARE(canvas->readout_text(), at_100);
            send_mouse(canvas, QEvent::MouseMove, QPointF(2, 2), Qt::NoButton);
            QCOMPARE(canvas->readout_text(), QString());
        }

        loaded.prompts.file_answer = QString();
        loaded.tab._reset_loaded_lut();
        QCOMPARE(loaded.tab.readout_at(100.0), QString());
        PlotCanvas* empty = plot_canvas(loaded.tab.amp_canvas);
        // The pointer is inside the plot area here, so the read-out is empty for want of a table
        // and not because of the place.
        send_mouse(empty, QEvent::MouseMove, plot_centre(empty), Qt::NoButton);
        QCOMPARE(empty->readout_text(), QString());
    }

    // A large table's plots hold a few points per pixel column, taken from the table for the range
    // in view: at the whole range and zoomed in, each column shows its points' lowest and highest
    // value, so a peak of one point stays in view; the read-out names the table's own points.
    void large_table_keeps_its_shape_at_every_zoom()
    {
        constexpr int kPoints = 200'000;
        constexpr int kPeak = 123'457;
        QStringList lines { QStringLiteral("FELDLUT 1.0"), QStringLiteral("kind per-channel"),
            QStringLiteral("channels 4"), QStringLiteral("lower_mhz 40"), QStringLiteral("upper_mhz 160"),
            QStringLiteral("size %1").arg(kPoints), QStringLiteral("table 2") };
        for (int i = 0; i < kPoints; ++i) {
            // The sine stays within 30 and 70 and the small saw adds at most 1.6, so no other
            // point comes near the peak's 99.5.
            const double amplitude = i == kPeak ? 99.5 : 50 + 20 * std::sin(i * 0.0005) + (i % 17) * 0.1;
            // Neighbouring points are about 0.0006 MHz apart. With the default six digits, those
            // above 100 MHz would be rounded to steps of 0.001 and some would coincide, so 17
            // digits are written. The phase jumps from point to point; its product stays below 1.6
            // billion and fits an int, but would overflow beyond about 271,000 points.
            lines << QStringLiteral("%1 %2 %3")
                         .arg(40 + 120.0 * i / (kPoints - 1), 0, 'g', 17)
                         .arg(amplitude)
                         .arg((i * 7919 % 7200) / 10.0 - 360);
        }
        LoadedTab loaded;
        QVERIFY(loaded.load(
            write_text_file(_dir, QStringLiteral("large.lut"), lines.join(QLatin1Char('\n'))), { 1000, 700 }));
        // A reference into the tab's own tables, so the table must stay loaded until the end of
        // the test. The key 2 is the channel named by the "table 2" line.
        const Feld::CompensationTable& table = loaded.tab.channel_tables().at(2);
        const double peak_mhz = double(table.FrequencyAt(kPeak));

        for (PlotCanvas* canvas : { plot_canvas(loaded.tab.amp_canvas), plot_canvas(loaded.tab.phase_canvas) }) {
            const bool amplitude = canvas == plot_canvas(loaded.tab.amp_canvas);
            // A failed check inside the lambda marks the test as failed but leaves just the
            // lambda, so the steps after it still run.
            const auto check = [&](const QString& view) {
                const QCPRange range = canvas->xAxis->range();
                const int columns = canvas->curve_columns();
                QVERIFY(columns >= canvas->axisRect()->width());
                const auto drawn = canvas->graph(0)->data();
                // For 800 columns this allows 3202 points, against 200,000 in the table.
                QVERIFY2(drawn->size() <= 4 * columns + 2, qPrintable(view));
                const std::vector<Span> wanted = spans(range, columns, [&](const auto& add) {
                    for (std::size_t i = 0; i < table.size(); ++i)
                        add(double(table.FrequencyAt(unsigned(i))),
                            amplitude ? double(table[i].Amplitude()) : double(table[i].Phase()));
                });
                const std::vector<Span> got = spans(range, columns, [&](const auto& add) {
                    for (const QCPGraphData& point : *drawn)
                        add(point.key, point.value);
                });
                // Compared exactly: the drawn extremes have to be the table's own values, so
                // averaged or interpolated points would fail. A column that is empty in the table
                // must be empty in the plot.
                for (int c = 0; c < columns; ++c)
                    QVERIFY2(got[std::size_t(c)].low == wanted[std::size_t(c)].low
                            && got[std::size_t(c)].high == wanted[std::size_t(c)].high,
                        qPrintable(QStringLiteral("%1, column %2").arg(view).arg(c)));
                if (amplitude)
                    QVERIFY2(std::any_of(drawn->constBegin(), drawn->constEnd(),
                                 [](const QCPGraphData& point) { return point.value == 99.5; }),
                        qPrintable(view));
            };
            check(QStringLiteral("whole range"));
            QVERIFY(canvas->graph(0)->data()->size() < kPoints / 10);
            // Zoomed in around the peak, to a few thousand points in view and then to fewer
            // than the plot has pixel columns.
            const QPointF at(canvas->xAxis->coordToPixel(peak_mhz), plot_centre(canvas).y());
            // Nothing fits the axis in between, so the notches add up: the second check comes
            // after 35 in all. Zooming around the peak's pixel keeps the peak in view.
            for (const int notches : { 10, 25 }) {
                for (int n = 0; n < notches; ++n) {
                    QWheelEvent wheel(at, canvas->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                        Qt::NoModifier, Qt::NoScrollPhase, false);
                    QApplication::sendEvent(canvas, &wheel);
                }
                // The wheel leaves the drawing to the event loop, which does not run here, so the
                // plot is drawn before it is checked.
                canvas->replot();
                check(QStringLiteral("zoomed in %1 notches").arg(notches));
            }
        }
        // Several neighbours can share the frequency as printed with three decimals; the 99.50 %
        // shows that the peak itself was named.
        QVERIFY(loaded.tab.readout_at(peak_mhz).startsWith(
            QStringLiteral("CH2: %1 MHz, 99.50 %").arg(peak_mhz, 0, 'f', 3)));
    }

    void save_writes_png_and_pdf_data()
    {
        QTest::addColumn<bool>("pdf");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("written");
        QTest::addColumn<QByteArray>("magic");
        // The expected first bytes identify the format by content, whatever the file is called.
        // The answers are bare names, which the test places in a fresh folder.
        QTest::newRow("PNG") << false << "amp.png"
                             << "amp.png" << QByteArray("\x89PNG");
        QTest::newRow("PNG, suffix added") << false << "amp"
                                           << "amp.png" << QByteArray("\x89PNG");
        QTest::newRow("PDF") << true << "amp.pdf"
                             << "amp.pdf" << QByteArray("%PDF");
        QTest::newRow("PDF, suffix added") << true << "phase"
                                           << "phase.pdf" << QByteArray("%PDF");
    }

    void save_writes_png_and_pdf()
    {
        QFETCH(bool, pdf);
        QFETCH(QString, answer);
        QFETCH(QString, written);
        QFETCH(QByteArray, magic);
        LoadedTab loaded;
        QVERIFY(loaded.load(QStringLiteral(ARDLEY_EXAMPLES_DIR "/ch1-ch3.lut"), { 1000, 700 }));
        QTemporaryDir out;
        // The folder is new for each row, so a file found in it was written by this save.
        loaded.prompts.save_answer = out.filePath(answer);
        PlotCanvas* canvas = plot_canvas(loaded.tab.amp_canvas);
        pdf ? canvas->save_pdf() : canvas->save_png();

        QCOMPARE(loaded.prompts.save_dialogs.size(), 1);
        QVERIFY(loaded.prompts.save_dialogs[0].parent == canvas);
        QVERIFY(loaded.prompts.save_dialogs[0].filter.startsWith(pdf ? "PDF documents (*.pdf)" : "PNG images (*.png)"));
        QFile file(out.filePath(written));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // A file with the right first bytes but hardly any content would fail here.
        QVERIFY(file.size() > 1000);
        QVERIFY(file.read(magic.size()) == magic);
        QVERIFY(loaded.prompts.messages.isEmpty());
    }

    // The cancelled save comes first and must leave no message, so the single message counted at
    // the end belongs to the failing one.
    void save_cancelled_or_failing()
    {
        LoadedTab loaded;
        QVERIFY(loaded.load(QStringLiteral(ARDLEY_EXAMPLES_DIR "/global.lut"), { 1000, 700 }));
        QTemporaryDir out;
        loaded.prompts.save_answer = QString(); // cancelled
        plot_canvas(loaded.tab.phase_canvas)->save_png();
        QVERIFY(QDir(out.path()).isEmpty());
        QVERIFY(loaded.prompts.messages.isEmpty());

        // The folders in this path do not exist, so the file cannot be created. The operator has
        // to get one critical message that names the file.
        loaded.prompts.save_answer = out.filePath(QStringLiteral("no/such/folder/plot.png"));
        plot_canvas(loaded.tab.phase_canvas)->save_png();
        QCOMPARE(loaded.prompts.messages.size(), 1);
        QCOMPARE(loaded.prompts.messages[0].level, Prompts::Level::Critical);
        QCOMPARE(loaded.prompts.messages[0].title, QStringLiteral("Save Plot as PNG"));
        QVERIFY(loaded.prompts.messages[0].informative.contains(QStringLiteral("plot.png")));
    }
};

// Creates the QApplication that widgets need and runs the slots in the order they are declared.
QTEST_MAIN(TestPlots)
#include "tst_plots.moc"
