// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/CurveData.h"

#include <QVector>

#include <qcustomplot.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

/// What a plot draws of a curve of any length: at most a few points per pixel column of the range
/// in view, taken from the curve's own data whenever the range or the width changes, so that a
/// plot holds a few thousand points however many the curve has.
///
/// A line through those points covers the same pixels as a line through all of them: a column of
/// many points gives its first and last point, as they are, and between them its lowest and
/// highest value, so that no peak is lost at any zoom. Where the range holds few points, they are
/// all drawn. The points just outside the range are drawn as well, so that lines leave the plot
/// where they should.
///
/// The lowest and highest values of blocks of points, at block sizes from kBlock upwards, are
/// worked out once, so that a column's costs a few dozen reads however many points it spans.
class CurveEnvelope {
public:
    static constexpr std::size_t kBlock = 16;
    static constexpr std::size_t kFanOut = 8;
    /// A column of this many points or fewer is drawn point by point.
    static constexpr std::size_t kColumnPoints = 4;

    /// Reads every value of `data` once. Raises what its reads raise.
    explicit CurveEnvelope(std::shared_ptr<const CurveData> data);

    const CurveData& data() const { return *_data; }
    std::size_t size() const { return _data->size(); }

    /// The first index whose key is at least `key` (size() when none).
    std::size_t lower_index(double key) const { return _lower_index(key, 0, size()); }
    /// The index of the point nearest in key to `key`; nothing for an empty curve.
    std::optional<std::size_t> nearest_index(double key) const;
    /// The lowest and highest value of points [begin, end), leaving out values that are no number;
    /// nothing when there is none.
    std::optional<std::pair<double, double>> value_range(std::size_t begin, std::size_t end) const;
    /// The keys of the first and last point; nothing for an empty curve.
    std::optional<QCPRange> key_range() const;

    /// The points to draw for keys `lower` to `upper` over `columns` columns, keys rising.
    QVector<QCPGraphData> points(double lower, double upper, int columns) const;

private:
    std::size_t _lower_index(double key, std::size_t begin, std::size_t end) const;
    void _widen(int level, std::size_t begin, std::size_t end, double& low, double& high) const;

    struct Level {
        std::size_t block = 0; // points per block
        std::vector<double> low; // per whole block
        std::vector<double> high;
    };

    std::shared_ptr<const CurveData> _data;
    std::vector<Level> _levels; // smallest blocks first
};
