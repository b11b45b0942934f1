// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QList>
#include <QString>

#include <qcustomplot.h>

/// One titled plot area, drawn with QCustomPlot: a figure of nominally 5 × 4 inches whose plot
/// area fills it, with the frame of the area always drawn on all four sides.
///
/// The owner draws into the area directly through the QCustomPlot interface, using
/// clear_area() first, set_title() for the title and series_color() for the line colours, and
/// then asks for request_redraw(). The legend goes to the corner of the plot area that hides the
/// fewest data points. GUI thread only.
class PlotCanvas : public QCustomPlot {
    Q_OBJECT

public:
    static inline const QString kDefaultMessage = QStringLiteral("Load a LUT to display data");

    explicit PlotCanvas(const QString& title, QWidget* parent = nullptr);

    /// Shows the empty placeholder: the title, `message` centred in the plot area, and the bare
    /// frame without ticks, tick labels, axis labels, grid or legend. Redraws when idle.
    void clear_plot(const QString& message = kDefaultMessage);

    /// Removes everything drawn (lines, texts, legend entries, axis labels, grid, title) and
    /// restores the automatic ticks and tick labels; the legend is hidden until shown again.
    void clear_area();
    void set_title(const QString& title);
    QString title() const;
    /// The placeholder's text, or an empty text when the area shows data.
    QString placeholder_text() const;

    /// The line colour of the series at `index` (from 0, in drawing order). The palette tells
    /// its colours apart also with the common kinds of colour blindness; it repeats after its
    /// last colour.
    static QColor series_color(int index);

    /// Data for one graph from `keys` and `values` (as many of each), built in one pass into a
    /// block of its own; QCPGraph::setData() shares such a container where it would copy vectors.
    /// `keys_sorted` tells that the keys rise, which spares the sort.
    static QSharedPointer<QCPGraphDataContainer> graph_data(
        const QVector<double>& keys, const QVector<double>& values, bool keys_sorted);

    /// Asks for a large block about to be filled to be backed by huge pages, so that filling it
    /// takes a few hundred page faults rather than tens of thousands. Only a hint.
    static void prefer_huge_pages(const void* block, std::size_t bytes);

    /// Redraws once control is back in the event loop; several requests give one redraw.
    void request_redraw();

    QSize sizeHint() const override;

private:
    void _show_ticks(bool show);
    void _place_legend();

    const QString _title;
    QCPTextElement* _title_element = nullptr;
    QCPItemText* _placeholder = nullptr;
};
