// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/PlotCanvas.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include <sys/mman.h>

namespace {

constexpr double kFigureWidthInches = 5.0;
constexpr double kFigureHeightInches = 4.0;
// Points of one series looked at when placing the legend; enough to see where a curve runs.
constexpr int kLegendProbePoints = 2000;

// Distinct for the common colour-vision deficiencies; yellow is left out, it vanishes on white.
constexpr std::array<QRgb, 7> kPalette {
    0x0072B2, // blue
    0xD55E00, // vermillion
    0x009E73, // bluish green
    0xCC79A7, // reddish purple
    0xE69F00, // orange
    0x56B4E9, // sky blue
    0x000000, // black
};

} // namespace

PlotCanvas::PlotCanvas(const QString& title, QWidget* parent)
    : QCustomPlot(parent)
    , _title(title)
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
    clear_plot();
    // Ranges and data are final by then; the plot area keeps its size from the last draw.
    connect(this, &QCustomPlot::beforeReplot, this, &PlotCanvas::_place_legend);
}

void PlotCanvas::clear_area()
{
    clearPlottables();
    clearItems();
    _placeholder = nullptr;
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

QColor PlotCanvas::series_color(int index)
{
    const auto count = static_cast<int>(kPalette.size());
    return QColor(kPalette[static_cast<std::size_t>(((index % count) + count) % count)]);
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
    QCPLayoutInset* inset = axisRect()->insetLayout();
    const QRect area = axisRect()->rect().marginsRemoved(inset->margins());
    const QSize size = legend->minimumOuterSizeHint();
    if (area.isEmpty() || size.isEmpty())
        return;

    // Preferred first when the counts are equal.
    const std::array<Qt::Alignment, 4> corners { Qt::AlignRight | Qt::AlignTop, Qt::AlignLeft | Qt::AlignTop,
        Qt::AlignRight | Qt::AlignBottom, Qt::AlignLeft | Qt::AlignBottom };
    std::array<int, 4> hidden {};
    for (std::size_t c = 0; c < corners.size(); ++c) {
        const QPoint origin((corners[c] & Qt::AlignLeft) ? area.left() : area.right() - size.width() + 1,
            (corners[c] & Qt::AlignTop) ? area.top() : area.bottom() - size.height() + 1);
        const QRectF box(origin, size);
        for (int g = 0; g < graphCount(); ++g) {
            const auto data = graph(g)->data();
            const int count = data->size();
            const int stride = std::max(1, count / kLegendProbePoints);
            for (int i = 0; i < count; i += stride) {
                const auto point = data->at(i);
                if (box.contains(xAxis->coordToPixel(point->key), yAxis->coordToPixel(point->value)))
                    ++hidden[c];
            }
        }
    }
    const auto best = std::min_element(hidden.begin(), hidden.end()) - hidden.begin();
    inset->setInsetPlacement(0, QCPLayoutInset::ipBorderAligned);
    inset->setInsetAlignment(0, corners[static_cast<std::size_t>(best)]);
}
