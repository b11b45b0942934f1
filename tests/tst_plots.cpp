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

#include <memory>

namespace {

constexpr double kRangeTolerance = 1e-9;

struct LoadedTab {
    RecordingPrompts prompts;
    CompensationWidget tab { nullptr, prompts };

    bool load(const QString& path, const QSize& size)
    {
        tab.resize(size);
        tab.show();
        if (!QTest::qWaitForWindowExposed(&tab))
            return false;
        prompts.file_answer = path;
        tab.load_lut();
        // Laid out for this data, then drawn with the legend where it goes.
        for (PlotCanvas* canvas : { tab.amp_canvas, tab.phase_canvas }) {
            canvas->replot();
            canvas->replot();
        }
        return prompts.messages.isEmpty() && tab.loaded_lut().has_value();
    }
};

void send_mouse(QWidget* widget, QEvent::Type type, const QPointF& at, Qt::MouseButtons buttons)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, widget->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

QPointF plot_centre(const PlotCanvas* canvas) { return QRectF(canvas->axisRect()->rect()).center(); }

bool same_range(const QCPRange& a, const QCPRange& b)
{
    return qAbs(a.lower - b.lower) < kRangeTolerance && qAbs(a.upper - b.upper) < kRangeTolerance;
}

} // namespace

class TestPlots : public QObject {
    Q_OBJECT

private:
    QTemporaryDir _dir;

private Q_SLOTS:
    void initTestCase() { QVERIFY(_dir.isValid()); }
    void init() { reset_world({}); }

    void sixteen_channels_sixteen_pens()
    {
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
        QVERIFY(PlotCanvas::series_pen(8).style() != Qt::SolidLine);
        QCOMPARE(PlotCanvas::series_pen(8).color(), PlotCanvas::series_pen(0).color());
        QCOMPARE(PlotCanvas::series_pen(16), PlotCanvas::series_pen(0));

        QList<int> all;
        for (int n = 1; n <= 16; ++n)
            all << n;
        LoadedTab loaded;
        const QString path = write_lut(_dir, QStringLiteral("sixteen.lut"), { false, 16, 40, 160, 5, all });
        QVERIFY(loaded.load(path, { 1000, 700 }));
        for (PlotCanvas* canvas : { loaded.tab.amp_canvas, loaded.tab.phase_canvas }) {
            QCOMPARE(canvas->graphCount(), 16);
            QSet<QPair<QRgb, int>> drawn;
            for (int g = 0; g < canvas->graphCount(); ++g) {
                QCOMPARE(canvas->graph(g)->pen(), PlotCanvas::series_pen(g));
                drawn.insert({ canvas->graph(g)->pen().color().rgb(), int(canvas->graph(g)->pen().style()) });
            }
            QCOMPARE(drawn.size(), 16);
        }
    }

    void legend_leaves_the_sample_curves_free_data()
    {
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
        if (file == QLatin1String("sixteen channels")) {
            QList<int> all;
            for (int n = 1; n <= 16; ++n)
                all << n;
            path = write_lut(_dir, QStringLiteral("sixteen.lut"), { false, 16, 40, 160, 50, all });
        }
        QVERIFY(loaded.load(path, size));
        for (PlotCanvas* canvas : { loaded.tab.amp_canvas, loaded.tab.phase_canvas }) {
            QVERIFY(canvas->legend->visible());
            QVERIFY(canvas->legend->rowCount() <= 8);
            const QRectF legend = canvas->legend->outerRect();
            QVERIFY(canvas->axisRect()->rect().contains(legend.toRect()));
            for (int g = 0; g < canvas->graphCount(); ++g)
                for (const QCPGraphData& point : *canvas->graph(g)->data()) {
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
        PlotCanvas canvas(QStringLiteral("Amplitude Compensation"));
        canvas.resize(500, 400);
        canvas.show();
        QVERIFY(QTest::qWaitForWindowExposed(&canvas));
        LutCurve zigzag;
        for (int i = 0; i <= 400; ++i) {
            zigzag.x << i;
            zigzag.y << ((i / 10) % 2 == 0 ? 0.0 : 100.0);
        }
        CompensationWidget::_plot_series(
            &canvas, QStringLiteral("Amplitude Compensation"), QStringLiteral("Amplitude (%)"), { { "CH1", zigzag } });
        canvas.replot();
        canvas.replot();
        QVERIFY(canvas.yAxis->range().upper > 100.0);
        const QRectF legend = canvas.legend->outerRect();
        QVERIFY(canvas.yAxis->coordToPixel(100.0) > legend.bottom());

        // A fit brings back the data's own range before the headroom is worked out again.
        canvas.fit_to_data();
        QCOMPARE(canvas.yAxis->range().upper, 100.0);
    }

    void zoom_and_pan_the_frequency_axis_then_fit()
    {
        LoadedTab loaded;
        QVERIFY(loaded.load(QStringLiteral(ARDLEY_EXAMPLES_DIR "/four-channel.lut"), { 1000, 700 }));
        PlotCanvas* canvas = loaded.tab.amp_canvas;
        const QCPRange fitted_x = canvas->xAxis->range();
        const QCPRange fitted_y = canvas->yAxis->range();
        QCOMPARE(fitted_x.lower, 50.0);
        QCOMPARE(fitted_x.upper, 150.0);

        // One notch forward zooms in around the pointer; the values keep their range.
        const QPointF centre = plot_centre(canvas);
        QWheelEvent wheel(centre, canvas->mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
            Qt::NoScrollPhase, false);
        QApplication::sendEvent(canvas, &wheel);
        const QCPRange zoomed = canvas->xAxis->range();
        QVERIFY(zoomed.size() < fitted_x.size());
        QVERIFY(zoomed.lower > fitted_x.lower && zoomed.upper < fitted_x.upper);
        QVERIFY(same_range(canvas->yAxis->range(), fitted_y));

        // Dragging to the right shows lower frequencies, at the same zoom.
        send_mouse(canvas, QEvent::MouseButtonPress, centre, Qt::LeftButton);
        send_mouse(canvas, QEvent::MouseMove, centre + QPointF(80, 40), Qt::LeftButton);
        send_mouse(canvas, QEvent::MouseButtonRelease, centre + QPointF(80, 40), Qt::NoButton);
        const QCPRange panned = canvas->xAxis->range();
        QVERIFY(panned.lower < zoomed.lower);
        QVERIFY(qAbs(panned.size() - zoomed.size()) < 1e-6);
        QVERIFY(same_range(canvas->yAxis->range(), fitted_y));

        // A double-click fits both axes to the data again, and the read-out follows: it names the
        // points now under the pointer, not those under it before the fit.
        send_mouse(canvas, QEvent::MouseMove, QPointF(2, 2), Qt::NoButton); // no read-out out there
        QCOMPARE(canvas->readout_text(), QString());
        send_mouse(canvas, QEvent::MouseButtonDblClick, centre, Qt::LeftButton);
        QVERIFY(same_range(canvas->xAxis->range(), fitted_x));
        QVERIFY(same_range(canvas->yAxis->range(), fitted_y));
        const QString after_fit = loaded.tab.readout_at(canvas->xAxis->pixelToCoord(centre.x()));
        QVERIFY(!after_fit.isEmpty());
        QCOMPARE(canvas->readout_text(), after_fit);
    }

    void readout_names_each_curve_at_the_pointer()
    {
        LoadedTab loaded;
        // Points at 40, 100 and 160 MHz; channels 1 and 3.
        const QString path = write_lut(_dir, QStringLiteral("two.lut"), { false, 4, 40, 160, 3, { 1, 3 } });
        QVERIFY(loaded.load(path, { 1000, 700 }));
        const QString at_100 = QStringLiteral("CH1: 100.000 MHz, 51.25 %, -9.00\u00B0\n"
                                              "CH3: 100.000 MHz, 53.25 %, -29.00\u00B0");
        QCOMPARE(loaded.tab.readout_at(95.0), at_100);
        QCOMPARE(loaded.tab.readout_at(40.0).section(QLatin1Char('\n'), 0, 0),
            QStringLiteral("CH1: 40.000 MHz, 51.00 %, -10.00\u00B0"));
        QCOMPARE(loaded.tab.readout_at(1e6).section(QLatin1Char('\n'), 1, 1),
            QStringLiteral("CH3: 160.000 MHz, 53.50 %, -28.00\u00B0"));

        // The pointer over either plot shows it; leaving the plot area hides it.
        for (PlotCanvas* canvas : { loaded.tab.amp_canvas, loaded.tab.phase_canvas }) {
            const QPointF over(canvas->xAxis->coordToPixel(97.0), plot_centre(canvas).y());
            send_mouse(canvas, QEvent::MouseMove, over, Qt::NoButton);
            QCOMPARE(canvas->readout_text(), at_100);
            send_mouse(canvas, QEvent::MouseMove, QPointF(2, 2), Qt::NoButton);
            QCOMPARE(canvas->readout_text(), QString());
        }

        loaded.prompts.file_answer = QString();
        loaded.tab._reset_loaded_lut();
        QCOMPARE(loaded.tab.readout_at(100.0), QString());
        PlotCanvas* empty = loaded.tab.amp_canvas;
        send_mouse(empty, QEvent::MouseMove, plot_centre(empty), Qt::NoButton);
        QCOMPARE(empty->readout_text(), QString());
    }

    void save_writes_png_and_pdf_data()
    {
        QTest::addColumn<bool>("pdf");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("written");
        QTest::addColumn<QByteArray>("magic");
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
        loaded.prompts.save_answer = out.filePath(answer);
        PlotCanvas* canvas = loaded.tab.amp_canvas;
        pdf ? canvas->save_pdf() : canvas->save_png();

        QCOMPARE(loaded.prompts.save_dialogs.size(), 1);
        QVERIFY(loaded.prompts.save_dialogs[0].parent == canvas);
        QVERIFY(loaded.prompts.save_dialogs[0].filter.startsWith(pdf ? "PDF documents (*.pdf)" : "PNG images (*.png)"));
        QFile file(out.filePath(written));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.size() > 1000);
        QVERIFY(file.read(magic.size()) == magic);
        QVERIFY(loaded.prompts.messages.isEmpty());
    }

    void save_cancelled_or_failing()
    {
        LoadedTab loaded;
        QVERIFY(loaded.load(QStringLiteral(ARDLEY_EXAMPLES_DIR "/global.lut"), { 1000, 700 }));
        QTemporaryDir out;
        loaded.prompts.save_answer = QString(); // cancelled
        loaded.tab.phase_canvas->save_png();
        QVERIFY(QDir(out.path()).isEmpty());
        QVERIFY(loaded.prompts.messages.isEmpty());

        loaded.prompts.save_answer = out.filePath(QStringLiteral("no/such/folder/plot.png"));
        loaded.tab.phase_canvas->save_png();
        QCOMPARE(loaded.prompts.messages.size(), 1);
        QCOMPARE(loaded.prompts.messages[0].level, Prompts::Level::Critical);
        QCOMPARE(loaded.prompts.messages[0].title, QStringLiteral("Save Plot as PNG"));
        QVERIFY(loaded.prompts.messages[0].informative.contains(QStringLiteral("plot.png")));
    }
};

QTEST_MAIN(TestPlots)
#include "tst_plots.moc"
