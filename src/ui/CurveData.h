// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>

#include <algorithm>
#include <cstddef>

/// A curve's points where their owner keeps them, read one at a time: keys rise with the index.
class CurveData {
public:
    virtual ~CurveData() = default;
    virtual std::size_t size() const = 0;
    virtual double key(std::size_t index) const = 0;
    virtual double value(std::size_t index) const = 0;
};

/// A curve held in two lists of the same length, keys rising.
struct ListCurve final : CurveData {
    QList<double> x;
    QList<double> y;

    std::size_t size() const override { return std::size_t(std::min(x.size(), y.size())); }
    double key(std::size_t index) const override { return x[qsizetype(index)]; }
    double value(std::size_t index) const override { return y[qsizetype(index)]; }
};
