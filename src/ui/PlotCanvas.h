// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/PlotArea.h"

#include <QColor>
#include <QList>
#include <QPen>
#include <QString>

#include <qcustomplot.h>

#include <exception>
#include <functional>
#include <memory>
#include <vector>

class CurveEnvelope;

/// One titled plot area, drawn with QCustomPlot: a figure of nominally 5 × 4 inches whose plot
/// area fills it, with the frame of the area always drawn on all four sides.
///
/// The owner draws into the area directly through the QCustomPlot interface, using
/// clear_area() first, set_title() for the title and series_pen() for the lines, then
/// fit_to_data(), and then asks for request_redraw(). A curve of many points is added with
/// add_curve(): its graph holds only what is drawn of it at the range in view, taken again from
/// the curve's own data before a redraw that changed the range or the width. The legend goes to the first place in the
/// plot area that leaves every curve free; where there is none, the value axis gets headroom above
/// the data for it.
///
/// The operator zooms the frequency axis with the wheel, pans it by dragging, and fits it again by
/// a double-click; the read-out beside the pointer names each curve's nearest point; the context
/// menu fits, and saves the plot as PNG or PDF. GUI thread only.
///
/// Built into the plotting module, with QCustomPlot, and made by the program through PlotArea
/// (PlotModule): the program itself does not link QCustomPlot.
class PlotCanvas : public QCustomPlot, public PlotArea {
    Q_OBJECT

public:
    static inline const QString kDefaultMessage = QStringLiteral("Load a LUT to display data");
    /// Pens told apart first by colour, then by line style; series_pen() repeats after these.
    static constexpr int kDistinctPens = 16;

    /// Without `host`, the context menu offers no saving.
    explicit PlotCanvas(const QString& title, QWidget* parent = nullptr, std::shared_ptr<PlotHost> host = nullptr);

    QWidget* widget() override { return this; }

    /// Shows the empty placeholder: the title, `message` centred in the plot area, and the bare
    /// frame without ticks, tick labels, axis labels, grid or legend. Redraws when idle.
    void clear_plot(const QString& message = kDefaultMessage) override;

    /// Removes everything drawn (lines, texts, legend entries, axis labels, grid, title) and
    /// restores the automatic ticks and tick labels; the legend is hidden until shown again.
    void clear_area();
    void set_title(const QString& title);
    QString title() const;
    /// The placeholder's text, or an empty text when the area shows data.
    QString placeholder_text() const;

    /// The line colour of the series at `index` (from 0, in drawing order): the colour of series_pen().
    static QColor series_color(int index);
    /// The pen of the series at `index` (from 0, in drawing order). The colours are told apart also
    /// with the common kinds of colour blindness; after the last colour they come again in a
    /// dashed line, so the first kDistinctPens series never share a pen.
    static QPen series_pen(int index);

    /// Adds a graph for `envelope`'s curve; the graph's points follow the range in view.
    QCPGraph* add_curve(const QString& name, const QPen& pen, std::shared_ptr<const CurveEnvelope> envelope);
    /// The same for `data`, with the pen series_pen(`series`).
    void add_curve(const QString& name, int series, std::shared_ptr<const CurveData> data) override;
    void plot_series(
        const QString& title, const QString& key_label, const QString& value_label, const PlotSeries& series) override;
    /// The curve of graph `index` when it was added with add_curve(), else null.
    const CurveEnvelope* curve(int index) const;
    /// The columns a curve is drawn at: the plot area's width in pixels, and at least
    /// kMinColumns, so that a plot not laid out yet already has the curves' shape.
    int curve_columns() const;
    static constexpr int kMinColumns = 256;

    /// Fits both axes to the data (after a zoom or pan, or a new set of curves): a curve's whole
    /// range, not only what is in view.
    void fit_to_data() override;

    /// The read-out for frequency `key`: one line per curve with its nearest point. By default the
    /// point's frequency and this area's value; an owner that knows more sets its own text.
    QString readout_at(double key) const;
    void set_readout(std::function<QString(double key)> readout) override { _readout_source = std::move(readout); }
    /// The read-out shown now, empty when the pointer is not over the data.
    QString readout_text() const;
    /// Shows the read-out for the pointer at `position` (widget coordinates), or hides it when the
    /// position is outside the plot area or nothing is drawn.
    void show_readout_at(const QPointF& position);
    void hide_readout();

    /// Asks for a file name and saves the plot as PNG or PDF at its size on screen; a failure is
    /// shown in a box. Does nothing without a host or when the dialog is cancelled.
    void save_png();
    void save_pdf();

    /// Graph `graph`'s point nearest in frequency to `key`, or null when it has none.
    static const QCPGraphData* nearest_point(const QCPGraph* graph, double key);

    /// Redraws once control is back in the event loop; several requests give one redraw.
    void request_redraw() override;

    int graph_count() const override { return graphCount(); }
    QString curve_name(int index) const override;
    const CurveData* curve_data(int index) const override;
    std::optional<std::size_t> nearest_index(int index, double key) const override;

    QSize sizeHint() const override;

protected:
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    /// Gives each curve's graph its points for keys `range` at the plot's width, unless it has
    /// them already. Raises what the curves' reads raise.
    void _take_points(const QCPRange& range);
    void _before_replot();
    /// fit_to_data() for the operator: data that cannot be read is said in the plot.
    void _fit();
    void _unreadable(const std::exception& error);
    void _show_ticks(bool show);
    void _place_legend();
    void _show_menu(const QPoint& position);
    void _save(const QString& caption, const QString& filter, const QString& suffix);
    QByteArray _png_bytes();
    QByteArray _pdf_bytes();
    void _redraw_overlay();

    const QString _title;
    const std::shared_ptr<PlotHost> _host;
    QCPTextElement* _title_element = nullptr;
    QCPItemText* _placeholder = nullptr;
    // Drawn on a layer of their own, so that following the pointer redraws only them.
    QCPLayer* _overlay = nullptr;
    QCPItemText* _readout = nullptr;
    QCPItemStraightLine* _cursor_line = nullptr;
    std::function<QString(double)> _readout_source;
    struct Curve {
        QCPGraph* graph = nullptr;
        std::shared_ptr<const CurveEnvelope> envelope;
    };
    std::vector<Curve> _curves;
    // What the curves' graphs hold: the key range and the columns they were taken for.
    QCPRange _taken_keys;
    int _taken_columns = 0;
    // The value range that fits the data, which the legend's headroom extends.
    QCPRange _fit_values;
    QSize _laid_out_size; // the widget's size at the last layout the legend was placed in
    bool _fitted = false;
};

/// The canvas behind `area`, for code that links the plotting module itself (tests, tools); null
/// when the area is not one.
inline PlotCanvas* plot_canvas(PlotArea* area) { return area ? qobject_cast<PlotCanvas*>(area->widget()) : nullptr; }
