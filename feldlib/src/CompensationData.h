#pragma once

#include "feld/Compensation.h"

#include <cstdint>
#include <vector>

namespace Feld {

struct CompensationTable::Data {
    std::vector<CompensationPoint> points;
    /// One per point, in MHz; empty when the points are evenly spaced over the range.
    std::vector<double> freqs;
    double lower_mhz = 0.0;
    double upper_mhz = 0.0;
    int channel = RFChannel::all;
};

namespace detail {
    // A table crosses the link as a header and then a fixed number of bytes per point.
    inline constexpr std::uint64_t kTableHeaderBytes = 16;
    inline constexpr std::uint64_t kTablePointBytes = 8;
    inline std::uint64_t CompensationTableBytes(std::uint64_t points)
    {
        return kTableHeaderBytes + points * kTablePointBytes;
    }
} // namespace detail

struct CompensationAccess {
    static std::shared_ptr<const CompensationTable::Data> data(const CompensationTable& t) { return t._d; }
};

} // namespace Feld
