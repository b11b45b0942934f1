// SPDX-License-Identifier: GPL-3.0-or-later
#include "CompensationData.h"
#include "Gate.h"

#include "feld/Error.h"

#include <cmath>

namespace Feld {

// Builds compensation tables and answers questions about their points and frequencies. The
// constructors check the range and any given frequencies, so the readers need to check only the
// index. The contents sit in a shared Data block that is not changed once a constructor has
// finished, which lets a download hold the same block instead of a copy. A default table has no
// points and applies to all channels.
CompensationTable::CompensationTable()
    : _d(std::make_shared<Data>())
{
}

CompensationTable::CompensationTable(std::vector<CompensationPoint> points, MHz lower, MHz upper, RFChannel channel)
{
    // The finite test is needed because a NaN bound would pass the comparison. Equal bounds are
    // allowed.
    if (!std::isfinite(double(lower)) || !std::isfinite(double(upper)) || double(upper) < double(lower))
        throw Error("A compensation table needs a frequency range with lower <= upper (got "
            + std::to_string(double(lower)) + " to " + std::to_string(double(upper)) + " MHz)");
    auto d = std::make_shared<Data>();
    d->points = std::move(points);
    d->lower_mhz = double(lower);
    d->upper_mhz = double(upper);
    d->channel = int(channel);
    _d = std::move(d);
}

CompensationTable::CompensationTable(
    std::vector<CompensationPoint> points, std::vector<double> frequencies_mhz, MHz lower, MHz upper, RFChannel channel)
    : CompensationTable(std::move(points), lower, upper, channel)
{
    // Compared with the stored points, as the parameter was moved from by the delegated
    // constructor, which has also checked the range by now.
    if (frequencies_mhz.size() != _d->points.size())
        throw Error("A compensation table needs one frequency per point (" + std::to_string(_d->points.size())
            + " points, " + std::to_string(frequencies_mhz.size()) + " frequencies)");
    for (std::size_t i = 0; i < frequencies_mhz.size(); ++i) {
        const double f = frequencies_mhz[i];
        // Negated so that a NaN frequency is refused too.
        if (!(f >= double(lower) && f <= double(upper)))
            throw Error("Frequency " + std::to_string(f) + " MHz of point " + std::to_string(i)
                + " is outside the table's range");
        // Equal neighbours are refused as well: 100, 100 fails at point 1.
        if (i > 0 && !(f > frequencies_mhz[i - 1]))
            throw Error(
                "Frequencies of a compensation table must rise from point to point (point " + std::to_string(i) + ")");
    }
    // made just above and not shared yet
    const_cast<Data&>(*_d).freqs = std::move(frequencies_mhz);
}

std::size_t CompensationTable::size() const { return _d->points.size(); }

const CompensationPoint& CompensationTable::at(std::size_t i) const
{
    detail::ReadGate("CompensationTable.at", {}, std::nullopt, _d->channel);
    if (i >= _d->points.size())
        throw Error("Point " + std::to_string(i) + " is out of range (table has " + std::to_string(_d->points.size())
            + " points)");
    return _d->points[i];
}

MHz CompensationTable::FrequencyAt(const unsigned int index) const
{
    detail::ReadGate("CompensationTable.FrequencyAt", {}, std::nullopt, _d->channel);
    const std::size_t n = _d->points.size();
    if (index >= n)
        throw Error("Point " + std::to_string(index) + " is out of range (table has " + std::to_string(n) + " points)");
    // Given frequencies take precedence over even spacing.
    if (!_d->freqs.empty())
        return MHz(_d->freqs[index]);
    // A single point sits at the lower end; the formula below would divide zero by zero.
    if (n == 1)
        return MHz(_d->lower_mhz);
    // Both ends of the range carry a point: with 5 points over 80 to 120 MHz, index 1 gives 80 +
    // 40 * 1 / 4 = 90 and index 4 gives 120.
    return MHz(_d->lower_mhz + (_d->upper_mhz - _d->lower_mhz) * double(index) / double(n - 1));
}

MHz CompensationTable::LowerFrequency() const { return MHz(_d->lower_mhz); }
MHz CompensationTable::UpperFrequency() const { return MHz(_d->upper_mhz); }
RFChannel CompensationTable::Channel() const { return RFChannel(_d->channel); }
std::uint64_t CompensationTable::ByteSize() const { return detail::CompensationTableBytes(_d->points.size()); }

} // namespace Feld
