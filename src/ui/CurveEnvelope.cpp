// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/CurveEnvelope.h"

#include <algorithm>
#include <limits>

namespace {

// Thins a long curve to what a plot can show by keeping the lowest and highest value of blocks of
// points at growing block sizes. The constructor builds these levels once, smallest first, each
// from the one below. points() finds the view by binary search, splits it into columns and asks
// value_range() about the crowded ones, which works down from the largest blocks. Keys are read
// afresh at each query and must rise with the index, or the searches fail.
constexpr double kNone = std::numeric_limits<double>::infinity();

// A comparison with a value that is no number is false: such values widen nothing.
void widen(double value, double& low, double& high)
{
    if (value < low)
        low = value;
    if (value > high)
        high = value;
}

} // namespace

CurveEnvelope::CurveEnvelope(std::shared_ptr<const CurveData> data)
    : _data(std::move(data))
{
    const std::size_t count = _data->size();
    Level first { kBlock, {}, {} };
    // Only whole blocks get an entry: 1000 points make 62 blocks of 16, and the last 8 points are
    // read singly when a query reaches them. The next level has 7 blocks of 128, too few for
    // another above it.
    first.low.assign(count / kBlock, kNone);
    first.high.assign(count / kBlock, -kNone);
    for (std::size_t i = 0; i < first.low.size() * kBlock; ++i)
        widen(_data->value(i), first.low[i / kBlock], first.high[i / kBlock]);
    _levels.push_back(std::move(first));
    // Up to a level of a few blocks, which a query then looks at one by one.
    while (_levels.back().low.size() >= 2 * kFanOut) {
        const Level& below = _levels.back();
        Level next { below.block * kFanOut, {}, {} };
        next.low.assign(below.low.size() / kFanOut, kNone);
        next.high.assign(below.low.size() / kFanOut, -kNone);
        for (std::size_t b = 0; b < next.low.size() * kFanOut; ++b) {
            widen(below.low[b], next.low[b / kFanOut], next.high[b / kFanOut]);
            widen(below.high[b], next.low[b / kFanOut], next.high[b / kFanOut]);
        }
        // Pushed only once `below` is no longer read, as growing the vector may move its levels
        // and leave that reference dangling.
        _levels.push_back(std::move(next));
    }
}

// Points before `begin` have keys below `key` and those from `end` on do not, so the two meet at
// the answer, or at the given `end` when every key is smaller.
std::size_t CurveEnvelope::_lower_index(double key, std::size_t begin, std::size_t end) const
{
    while (begin < end) {
        const std::size_t middle = begin + (end - begin) / 2;
        if (_data->key(middle) < key)
            begin = middle + 1;
        else
            end = middle;
    }
    return begin;
}

std::optional<std::size_t> CurveEnvelope::nearest_index(double key) const
{
    const std::size_t count = size();
    if (count == 0)
        return std::nullopt;
    const std::size_t after = lower_index(key);
    if (after == count)
        return count - 1;
    if (after == 0)
        return 0;
    return key - _data->key(after - 1) <= _data->key(after) - key ? after - 1 : after;
}

// Rounds `begin` up and `end` down to whole blocks. With 1000 points, [10, 300) takes block 1 of
// the 128-point level and leaves [10, 128) and [256, 300) to the 16-point level, whose own
// leftovers are read point by point.
void CurveEnvelope::_widen(int level, std::size_t begin, std::size_t end, double& low, double& high) const
{
    if (begin >= end)
        return;
    if (level < 0) {
        for (std::size_t i = begin; i < end; ++i)
            widen(_data->value(i), low, high);
        return;
    }
    const Level& blocks = _levels[std::size_t(level)];
    const std::size_t first = (begin + blocks.block - 1) / blocks.block;
    const std::size_t last = std::min(end / blocks.block, blocks.low.size());
    if (first >= last) {
        _widen(level - 1, begin, end, low, high);
        return;
    }
    // Whole blocks from this level; the parts at either end from the levels below.
    _widen(level - 1, begin, first * blocks.block, low, high);
    for (std::size_t b = first; b < last; ++b) {
        widen(blocks.low[b], low, high);
        widen(blocks.high[b], low, high);
    }
    _widen(level - 1, last * blocks.block, end, low, high);
}

std::optional<std::pair<double, double>> CurveEnvelope::value_range(std::size_t begin, std::size_t end) const
{
    double low = kNone;
    double high = -kNone;
    _widen(int(_levels.size()) - 1, begin, std::min(end, size()), low, high);
    if (low > high)
        return std::nullopt;
    return std::pair { low, high };
}

std::optional<QCPRange> CurveEnvelope::key_range() const
{
    if (size() == 0)
        return std::nullopt;
    return QCPRange(_data->key(0), _data->key(size() - 1));
}

QVector<QCPGraphData> CurveEnvelope::points(double lower, double upper, int columns) const
{
    QVector<QCPGraphData> out;
    const std::size_t count = size();
    if (count == 0 || !(lower <= upper))
        return out;
    columns = std::max(columns, 1);
    const auto add = [&](std::size_t i) { out.append(QCPGraphData(_data->key(i), _data->value(i))); };
    // The points in view are [begin, end).
    const std::size_t begin = lower_index(lower);
    // Unlike _lower_index, this search steps past keys equal to `upper`, so a point right on the
    // edge is in view.
    std::size_t end = count;
    for (std::size_t low = begin; low < end;) {
        const std::size_t middle = low + (end - low) / 2;
        if (_data->key(middle) <= upper)
            low = middle + 1;
        else
            end = middle;
    }

    const std::size_t from = begin > 0 ? begin - 1 : 0;
    const std::size_t to = end < count ? end + 1 : count;
    if (end - begin <= kColumnPoints * std::size_t(columns)) {
        out.reserve(qsizetype(to - from));
        for (std::size_t i = from; i < to; ++i)
            add(i);
        return out;
    }

    out.reserve(qsizetype(kColumnPoints) * columns + 2);
    if (begin > from)
        add(from);
    const double step = (upper - lower) / columns;
    std::size_t first = begin;
    for (int c = 0; c < columns && first < end; ++c) {
        // The last column takes all that remains: a limit off by rounding, or a key equal to
        // `upper`, would otherwise drop points.
        const std::size_t after = c == columns - 1 ? end : _lower_index(lower + (c + 1) * step, first, end);
        if (after - first <= kColumnPoints) {
            for (std::size_t i = first; i < after; ++i)
                add(i);
        } else {
            add(first);
            if (const auto range = value_range(first, after)) {
                const double left = _data->key(first);
                // Both extremes share a key halfway between the column's ends, which draws a
                // vertical stroke and keeps the keys from falling.
                const double middle = left + (_data->key(after - 1) - left) / 2;
                out.append(QCPGraphData(middle, range->first));
                out.append(QCPGraphData(middle, range->second));
            }
            add(after - 1);
        }
        first = after;
    }
    if (to > end)
        add(end);
    return out;
}
