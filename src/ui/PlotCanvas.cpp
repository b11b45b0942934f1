// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/PlotCanvas.h"

#include "ui/CurveEnvelope.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QMenu>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <optional>
#include <type_traits>

namespace {

constexpr double kFigureWidthInches = 5.0;
constexpr double kFigureHeightInches = 4.0;
// Points of one series looked at when placing the legend; enough to see where a curve runs.
constexpr int kLegendProbePoints = 2000;
constexpr int kLegendRows = 8;
// Pixels between the pointer and its read-out.
constexpr int kReadoutOffset = 12;

// Distinct for the common colour-vision deficiencies: the seven darker colours of the Okabe-Ito set
// (yellow is left out, it vanishes on white) and a wine red from Tol's muted set.
constexpr std::array<QRgb, 8> kPalette {
    0x0072B2, // blue
    0xD55E00, // vermillion
    0x009E73, // bluish green
    0xCC79A7, // reddish purple
    0xE69F00, // orange
    0x56B4E9, // sky blue
    0x000000, // black
    0x882255, // wine
};
// After every colour once, every colour again in the next style.
constexpr std::array<Qt::PenStyle, 2> kLineStyles { Qt::SolidLine, Qt::DashLine };
static_assert(kPalette.size() * kLineStyles.size() == PlotCanvas::kDistinctPens);

// The places the legend may take, the preferred first.
constexpr std::array<Qt::Alignment::Int, 8> kLegendPlaces {
    Qt::AlignRight | Qt::AlignTop,
    Qt::AlignLeft | Qt::AlignTop,
    Qt::AlignRight | Qt::AlignBottom,
    Qt::AlignLeft | Qt::AlignBottom,
    Qt::AlignHCenter | Qt::AlignTop,
    Qt::AlignHCenter | Qt::AlignBottom,
    Qt::AlignLeft | Qt::AlignVCenter,
    Qt::AlignRight | Qt::AlignVCenter,
};

QRectF legend_box(Qt::Alignment place, const QRect& area, const QSize& size)
{
    double x = area.left();
    if (place & Qt::AlignRight)
        x = area.right() + 1 - size.width();
    else if (place & Qt::AlignHCenter)
        x = area.left() + (area.width() - size.width()) / 2.0;
    double y = area.top();
    if (place & Qt::AlignBottom)
        y = area.bottom() + 1 - size.height();
    else if (place & Qt::AlignVCenter)
        y = area.top() + (area.height() - size.height()) / 2.0;
    return { QPointF(x, y), QSizeF(size) };
}

// Whether the line from `a` to `b` touches `box`.
bool crosses(const QRectF& box, const QPointF& a, const QPointF& b)
{
    if (box.contains(a) || box.contains(b))
        return true;
    const QLineF line(a, b);
    const QLineF edges[] = { { box.topLeft(), box.topRight() }, { box.topRight(), box.bottomRight() },
        { box.bottomRight(), box.bottomLeft() }, { box.bottomLeft(), box.topLeft() } };
    for (const QLineF& edge : edges)
        if (line.intersects(edge) == QLineF::BoundedIntersection)
            return true;
    return false;
}

} // namespace

PlotCanvas::PlotCanvas(const QString& title, QWidget* parent, std::shared_ptr<PlotHost> host)
    : QCustomPlot(parent)
    , _title(title)
    , _host(std::move(host))
{
    plotLayout()->insertRow(0);
    _title_element = new QCPTextElement(this, _title, QFont(font().family(), font().pointSize() + 1, QFont::Bold));
    plotLayout()->addElement(0, 0, _title_element);

    // Margins follow the title, labels and tick labels on every redraw.
    axisRect()->setAutoMargins(QCP::msAll);
    // The top and right axes only close the frame.
    for (QCPAxis* frame : { xAxis2, yAxis2 }) {
        frame->setVisible(true);
        frame->setTicks(false);
        frame->setTickLabels(false);
    }
    // Columns of at most eight entries, so that a legend of many curves stays short enough to fit
    // beside or above them.
    legend->setFillOrder(QCPLayoutGrid::foRowsFirst, false);
    legend->setWrap(kLegendRows);
    // Only the frequency axis moves: the values keep their fit, so the curves' heights compare.
    setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    axisRect()->setRangeDrag(Qt::Horizontal);
    axisRect()->setRangeZoom(Qt::Horizontal);
    connect(this, &QCustomPlot::mouseDoubleClick, this, [this](QMouseEvent* event) {
        _fit();
        // The read-out names what is under the pointer on the fitted axes.
        show_readout_at(event->position());
        request_redraw();
    });
    connect(this, &QCustomPlot::mouseMove, this, [this](QMouseEvent* event) { show_readout_at(event->position()); });
    _overlay = layer(QStringLiteral("overlay"));
    _overlay->setMode(QCPLayer::lmBuffered);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &PlotCanvas::_show_menu);

    clear_plot();
    // Ranges are final by then.
    connect(this, &QCustomPlot::beforeReplot, this, &PlotCanvas::_before_replot);
}

void PlotCanvas::clear_area()
{
    clearPlottables();
    _curves.clear();
    _taken_columns = 0;
    clearItems();
    _placeholder = nullptr;
    _readout = nullptr;
    _cursor_line = nullptr;
    _fitted = false;
    legend->clearItems();
    legend->setVisible(false);
    _title_element->setText(QString());
    for (QCPAxis* axis : { xAxis, yAxis }) {
        axis->setLabel(QString());
        axis->grid()->setVisible(false);
    }
    _show_ticks(true);
}

void PlotCanvas::clear_plot(const QString& message)
{
    clear_area();
    set_title(_title);

    _placeholder = new QCPItemText(this);
    _placeholder->position->setType(QCPItemPosition::ptAxisRectRatio);
    _placeholder->position->setCoords(0.5, 0.5);
    _placeholder->setPositionAlignment(Qt::AlignCenter);
    _placeholder->setTextAlignment(Qt::AlignCenter);
    _placeholder->setText(message);
    _placeholder->setClipToAxisRect(false);

    _show_ticks(false);
    request_redraw();
}

void PlotCanvas::set_title(const QString& title) { _title_element->setText(title); }

QString PlotCanvas::title() const { return _title_element->text(); }

QString PlotCanvas::placeholder_text() const { return _placeholder ? _placeholder->text() : QString(); }

QPen PlotCanvas::series_pen(int index)
{
    const auto colours = static_cast<int>(kPalette.size());
    const int wrapped = ((index % kDistinctPens) + kDistinctPens) % kDistinctPens;
    QPen pen { QColor(kPalette[static_cast<std::size_t>(wrapped % colours)]) };
    pen.setStyle(kLineStyles[static_cast<std::size_t>(wrapped / colours)]);
    return pen;
}

QColor PlotCanvas::series_color(int index) { return series_pen(index).color(); }

QCPGraph* PlotCanvas::add_curve(const QString& name, const QPen& pen, std::shared_ptr<const CurveEnvelope> envelope)
{
    QCPGraph* graph = addGraph();
    graph->setName(name);
    graph->setPen(pen);
    _curves.push_back({ graph, std::move(envelope) });
    _taken_columns = 0;
    return graph;
}

void PlotCanvas::add_curve(const QString& name, int series, std::shared_ptr<const CurveData> data)
{
    add_curve(name, series_pen(series), std::make_shared<const CurveEnvelope>(std::move(data)));
}

void PlotCanvas::plot_series(
    const QString& title, const QString& key_label, const QString& value_label, const PlotSeries& series)
{
    clear_area();
    int index = 0;
    for (const auto& [label, curve] : series)
        add_curve(label, index++, curve);
    set_title(title);
    xAxis->setLabel(key_label);
    yAxis->setLabel(value_label);
    xAxis->grid()->setVisible(true);
    yAxis->grid()->setVisible(true);
    legend->setVisible(!series.empty());
    fit_to_data();
}

QString PlotCanvas::curve_name(int index) const
{
    return index >= 0 && index < graphCount() ? graph(index)->name() : QString();
}

const CurveData* PlotCanvas::curve_data(int index) const
{
    const CurveEnvelope* whole = curve(index);
    return whole ? &whole->data() : nullptr;
}

std::optional<std::size_t> PlotCanvas::nearest_index(int index, double key) const
{
    const CurveEnvelope* whole = curve(index);
    return whole ? whole->nearest_index(key) : std::nullopt;
}

const CurveEnvelope* PlotCanvas::curve(int index) const
{
    const QCPGraph* wanted = index >= 0 && index < graphCount() ? graph(index) : nullptr;
    for (const Curve& c : _curves)
        if (c.graph == wanted)
            return c.envelope.get();
    return nullptr;
}

int PlotCanvas::curve_columns() const { return std::max(axisRect()->width(), kMinColumns); }

void PlotCanvas::_take_points(const QCPRange& range)
{
    const int columns = curve_columns();
    if (_curves.empty() || (columns == _taken_columns && range == _taken_keys))
        return;
    _taken_columns = 0;
    for (const Curve& c : _curves)
        c.graph->data()->set(c.envelope->points(range.lower, range.upper, columns), true);
    _taken_keys = range;
    _taken_columns = columns;
}

void PlotCanvas::_before_replot()
{
    // The plot area at the widget's size now: right after a resize, the last layout is stale.
    if (_laid_out_size != size()) {
        updateLayout();
        _laid_out_size = size();
    }
    try {
        _take_points(xAxis->range());
    } catch (const std::exception& e) {
        _unreadable(e);
        return;
    }
    _place_legend();
}

void PlotCanvas::_fit()
{
    try {
        fit_to_data();
    } catch (const std::exception& e) {
        _unreadable(e);
    }
}

void PlotCanvas::_unreadable(const std::exception& error)
{
    // Data that could be read when it was drawn first and no longer can: say so rather than draw
    // what it may no longer hold.
    clear_plot(QStringLiteral("The data could not be read: %1").arg(QString::fromUtf8(error.what())));
}

void PlotCanvas::fit_to_data()
{
    if (graphCount() == 0)
        return;
    // The curves' graphs hold only what was in view: first the whole of each.
    std::optional<QCPRange> keys;
    for (const Curve& c : _curves)
        if (const auto whole = c.envelope->key_range())
            keys = keys ? QCPRange(std::min(keys->lower, whole->lower), std::max(keys->upper, whole->upper)) : *whole;
    if (keys)
        _take_points(*keys);
    rescaleAxes();
    _fit_values = yAxis->range();
    _fitted = true;
}

const QCPGraphData* PlotCanvas::nearest_point(const QCPGraph* graph, double key)
{
    const auto data = graph->data();
    if (data->isEmpty())
        return nullptr;
    // The first point at or after the key, and the one before it.
    auto after = data->findBegin(key, false);
    if (after == data->constEnd())
        return &*(after - 1);
    if (after == data->constBegin())
        return &*after;
    const auto before = after - 1;
    return (key - before->key <= after->key - key) ? &*before : &*after;
}

QString PlotCanvas::readout_at(double key) const
{
    if (_readout_source)
        return _readout_source(key);
    QStringList lines;
    const auto line = [&](int g, double point_key, double value) {
        lines << QStringLiteral("%1: %2, %3").arg(graph(g)->name()).arg(point_key, 0, 'f', 3).arg(value, 0, 'f', 2);
    };
    for (int g = 0; g < graphCount(); ++g) {
        // A curve's graph holds what is drawn, not its points: those come from the curve.
        if (const CurveEnvelope* whole = curve(g)) {
            if (const auto index = whole->nearest_index(key))
                line(g, whole->data().key(*index), whole->data().value(*index));
        } else if (const QCPGraphData* point = nearest_point(graph(g), key)) {
            line(g, point->key, point->value);
        }
    }
    return lines.join(QLatin1Char('\n'));
}

QString PlotCanvas::readout_text() const { return (_readout && _readout->visible()) ? _readout->text() : QString(); }

void PlotCanvas::show_readout_at(const QPointF& position)
{
    if (graphCount() == 0 || !axisRect()->rect().contains(position.toPoint())) {
        hide_readout();
        return;
    }
    const double key = xAxis->pixelToCoord(position.x());
    QString text;
    try {
        text = readout_at(key);
    } catch (const std::exception&) {
        // Data that cannot be read has no read-out; the next redraw says why.
        request_redraw();
    }
    if (text.isEmpty()) {
        hide_readout();
        return;
    }
    if (!_readout) {
        _cursor_line = new QCPItemStraightLine(this);
        _cursor_line->setLayer(_overlay);
        _cursor_line->setPen(QPen(QColor(0, 0, 0, 140), 1, Qt::DashLine));
        _readout = new QCPItemText(this);
        _readout->setLayer(_overlay);
        _readout->position->setType(QCPItemPosition::ptAbsolute);
        _readout->setTextAlignment(Qt::AlignLeft);
        _readout->setPadding(QMargins(4, 2, 4, 2));
        _readout->setPen(QPen(Qt::gray));
        _readout->setBrush(QColor(255, 255, 255, 230));
    }
    _cursor_line->point1->setCoords(key, 0);
    _cursor_line->point2->setCoords(key, 1);
    // Right of the pointer where the box fits there, else left of it; never past the plot area.
    const QRect area = axisRect()->rect();
    const QMargins padding = _readout->padding();
    const int box_width
        = QFontMetrics(_readout->font()).boundingRect(QRect(), 0, text).width() + padding.left() + padding.right() + 2;
    double left = position.x() + kReadoutOffset;
    if (left + box_width > area.right())
        left = position.x() - kReadoutOffset - box_width;
    left = std::max(left, double(area.left() + 1));
    _readout->setPositionAlignment(Qt::AlignTop | Qt::AlignLeft);
    _readout->position->setCoords(left, area.top() + kReadoutOffset);
    _readout->setText(text);
    _readout->setVisible(true);
    _cursor_line->setVisible(true);
    _redraw_overlay();
}

void PlotCanvas::hide_readout()
{
    if (!_readout || !_readout->visible())
        return;
    _readout->setVisible(false);
    _cursor_line->setVisible(false);
    _redraw_overlay();
}

void PlotCanvas::_redraw_overlay()
{
    // Only the read-out's layer; the curves stay in their buffers. Buffers that must be drawn
    // again anyway (after a zoom or pan) would make it a whole replot at once: that waits for
    // the next pass, with the rest.
    if (hasInvalidatedPaintBuffers())
        request_redraw();
    else
        _overlay->replot();
}

void PlotCanvas::leaveEvent(QEvent* event)
{
    hide_readout();
    QCustomPlot::leaveEvent(event);
}

void PlotCanvas::_show_menu(const QPoint& position)
{
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* fit = menu->addAction(QStringLiteral("Fit to Data"), this, [this] {
        _fit();
        request_redraw();
    });
    fit->setEnabled(graphCount() > 0);
    if (_host) {
        menu->addSeparator();
        menu->addAction(QStringLiteral("Save as PNG..."), this, &PlotCanvas::save_png);
        menu->addAction(QStringLiteral("Save as PDF..."), this, &PlotCanvas::save_pdf);
    }
    menu->popup(mapToGlobal(position));
}

void PlotCanvas::save_png()
{
    _save(
        QStringLiteral("Save Plot as PNG"), QStringLiteral("PNG images (*.png);;All files (*)"), QStringLiteral("png"));
}

void PlotCanvas::save_pdf()
{
    _save(QStringLiteral("Save Plot as PDF"), QStringLiteral("PDF documents (*.pdf);;All files (*)"),
        QStringLiteral("pdf"));
}

void PlotCanvas::_save(const QString& caption, const QString& filter, const QString& suffix)
{
    if (!_host)
        return;
    QString path = _host->save_file_name(this, caption, filter);
    if (path.isEmpty())
        return;
    if (QFileInfo(path).suffix().isEmpty())
        path += QLatin1Char('.') + suffix;
    // Without the pointer's read-out: the file shows the plot, with the curves as now in view.
    hide_readout();
    _before_replot();
    // Drawn in memory first, then written whole: a full disk or a refused target never leaves a
    // half file, and the old file stays until the new one is complete.
    const QByteArray bytes = suffix == QLatin1String("pdf") ? _pdf_bytes() : _png_bytes();
    const QString error
        = bytes.isEmpty() ? QStringLiteral("the plot could not be drawn") : _host->write_whole(path, bytes);
    if (!error.isEmpty())
        _host->critical(this, caption, QStringLiteral("Could not save the plot: %1").arg(error),
            QStringLiteral("File: %1").arg(path));
}

QByteArray PlotCanvas::_png_bytes()
{
    QImage image = toPixmap(width(), height(), 1.0).toImage();
    constexpr double kDotsPerMetre = 96 / 0.0254;
    image.setDotsPerMeterX(int(kDotsPerMetre));
    image.setDotsPerMeterY(int(kDotsPerMetre));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return {};
    return buffer.data();
}

QByteArray PlotCanvas::_pdf_bytes()
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    const QRect area(0, 0, width(), height());
    {
        // One page the size of the plot in points, with no margins, drawn as vectors.
        QPdfWriter writer(&buffer);
        writer.setResolution(72);
        writer.setPageLayout(QPageLayout(
            QPageSize(area.size(), QPageSize::Point, QString(), QPageSize::ExactMatch), QPageLayout::Portrait, {}));
        QCPPainter painter;
        if (!painter.begin(&writer))
            return {};
        painter.setMode(QCPPainter::pmVectorized);
        painter.setWindow(area);
        toPainter(&painter, area.width(), area.height());
        painter.end();
    }
    return buffer.data();
}

void PlotCanvas::wheelEvent(QWheelEvent* event)
{
    // QCustomPlot's own zoom, but its handler redraws at once for every notch: a fast wheel over a
    // large table then queues seconds of drawing. Here the ranges change at once and the drawing
    // follows once per pass of the event loop, as dragging does.
    Q_EMIT mouseWheel(event);
    QCPAxisRect* rect = axisRect();
    const QPointF pos = event->position();
    if (interactions().testFlag(QCP::iRangeZoom) && rect && rect->rect().contains(pos.toPoint())) {
        const double steps = event->angleDelta().y() / 120.0;
        for (const Qt::Orientation orientation : { Qt::Horizontal, Qt::Vertical }) {
            if (!rect->rangeZoom().testFlag(orientation))
                continue;
            const double factor = std::pow(rect->rangeZoomFactor(orientation), steps);
            for (QCPAxis* axis : rect->rangeZoomAxes(orientation))
                axis->scaleRange(factor, axis->pixelToCoord(orientation == Qt::Horizontal ? pos.x() : pos.y()));
        }
        request_redraw();
    }
    event->accept();
}

void PlotCanvas::request_redraw() { replot(QCustomPlot::rpQueuedReplot); }

QSize PlotCanvas::sizeHint() const
{
    return { qRound(kFigureWidthInches * logicalDpiX()), qRound(kFigureHeightInches * logicalDpiY()) };
}

void PlotCanvas::_show_ticks(bool show)
{
    for (QCPAxis* axis : { xAxis, yAxis }) {
        axis->setTicks(show);
        axis->setTickLabels(show);
        axis->setSubTicks(show);
    }
}

void PlotCanvas::_place_legend()
{
    if (!legend->visible() || graphCount() == 0)
        return;
    QCPLayoutInset* inset = axisRect()->insetLayout();
    const QRect area = axisRect()->rect().marginsRemoved(inset->margins());
    const QSize legend_size = legend->minimumOuterSizeHint();
    if (area.isEmpty() || legend_size.isEmpty())
        return;

    const auto free_at = [&](Qt::Alignment place) {
        const QRectF box = legend_box(place, area, legend_size);
        for (int g = 0; g < graphCount(); ++g) {
            const auto data = graph(g)->data();
            const int count = data->size();
            const int stride = std::max(1, count / kLegendProbePoints);
            std::optional<QPointF> previous;
            const auto touches = [&](int i) {
                const auto point = data->at(i);
                const QPointF pixel(xAxis->coordToPixel(point->key), yAxis->coordToPixel(point->value));
                const bool hit = previous ? crosses(box, *previous, pixel) : box.contains(pixel);
                previous = pixel;
                return hit;
            };
            for (int i = 0; i < count; i += stride)
                if (touches(i))
                    return false;
            // The last point too, so that a curve's end is never missed between probes.
            if (count > 0 && (count - 1) % stride != 0 && touches(count - 1))
                return false;
        }
        return true;
    };

    if (_fitted)
        yAxis->setRange(_fit_values);
    Qt::Alignment chosen = Qt::AlignRight | Qt::AlignTop;
    const auto place = std::find_if(kLegendPlaces.begin(), kLegendPlaces.end(),
        [&](Qt::Alignment::Int candidate) { return free_at(Qt::Alignment(candidate)); });
    if (place != kLegendPlaces.end()) {
        chosen = Qt::Alignment(*place);
    } else {
        // No place is free: headroom above the data, as tall as the legend, leaves the top free.
        const QCPRange values = yAxis->range();
        const double height = axisRect()->height();
        const double room = height - (area.top() - axisRect()->top()) - legend_size.height() - 2.0;
        if (room > 0 && values.size() > 0)
            yAxis->setRange(values.lower, values.lower + values.size() * height / room);
    }
    inset->setInsetPlacement(0, QCPLayoutInset::ipBorderAligned);
    inset->setInsetAlignment(0, chosen);
}

extern "C" Q_DECL_EXPORT PlotArea* ardley_make_plot_area(
    const QString& title, QWidget* parent, std::shared_ptr<PlotHost> host)
{
    return new PlotCanvas(title, parent, std::move(host));
}
static_assert(std::is_same_v<decltype(&ardley_make_plot_area), MakePlotArea>);
