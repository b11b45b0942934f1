// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/PlotCanvas.h"

#include "ui/Prompts.h"

#include <QFileInfo>
#include <QMenu>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include <sys/mman.h>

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

PlotCanvas::PlotCanvas(const QString& title, QWidget* parent, Prompts* prompts)
    : QCustomPlot(parent)
    , _title(title)
    , _prompts(prompts)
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
        fit_to_data();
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
    // Ranges and data are final by then.
    connect(this, &QCustomPlot::beforeReplot, this, &PlotCanvas::_place_legend);
}

void PlotCanvas::clear_area()
{
    clearPlottables();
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

void PlotCanvas::fit_to_data()
{
    if (graphCount() == 0)
        return;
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
    for (int g = 0; g < graphCount(); ++g)
        if (const QCPGraphData* point = nearest_point(graph(g), key))
            lines << QStringLiteral("%1: %2, %3")
                         .arg(graph(g)->name())
                         .arg(point->key, 0, 'f', 3)
                         .arg(point->value, 0, 'f', 2);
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
    const QString text = readout_at(key);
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
    // Only the read-out's layer; the curves stay in their buffers.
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
        fit_to_data();
        request_redraw();
    });
    fit->setEnabled(graphCount() > 0);
    if (_prompts) {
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
    if (!_prompts)
        return;
    QString path = _prompts->save_file_name(this, caption, QString(), filter);
    if (path.isEmpty())
        return;
    if (QFileInfo(path).suffix().isEmpty())
        path += QLatin1Char('.') + suffix;
    // Without the pointer's read-out: the file shows the plot.
    hide_readout();
    const bool saved = suffix == QLatin1String("pdf") ? savePdf(path) : savePng(path);
    if (!saved)
        _prompts->critical(
            this, caption, QStringLiteral("Could not save the plot."), QStringLiteral("File: %1").arg(path));
}

QSharedPointer<QCPGraphDataContainer> PlotCanvas::graph_data(
    const QVector<double>& keys, const QVector<double>& values, bool keys_sorted)
{
    const qsizetype count = std::min(keys.size(), values.size());
    QVector<QCPGraphData> data;
    data.reserve(count);
    prefer_huge_pages(data.constData(), std::size_t(count) * sizeof(QCPGraphData));
    for (qsizetype i = 0; i < count; ++i)
        data.append(QCPGraphData(keys[i], values[i]));
    auto container = QSharedPointer<QCPGraphDataContainer>::create();
    container->set(data, keys_sorted);
    return container;
}

void PlotCanvas::prefer_huge_pages(const void* block, std::size_t bytes)
{
    constexpr std::uintptr_t kHuge = std::uintptr_t(2) << 20;
    const auto begin = (reinterpret_cast<std::uintptr_t>(block) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(block) + bytes) & ~(kHuge - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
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
    // The plot area at the widget's size now: right after a resize, the last layout is stale.
    if (_laid_out_size != size()) {
        updateLayout();
        _laid_out_size = size();
    }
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
