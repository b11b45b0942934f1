// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "feld/Compensation.h"

#include <algorithm>
#include <cstdint>
#include <string>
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
    /// Names the device stores a table under: 1 to 32 characters of A-Z a-z 0-9 _ - and ".".
    inline bool ValidStoreName(const std::string& n)
    {
        if (n.empty() || n.size() > 32)
            return false;
        return std::all_of(n.begin(), n.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
                || c == '.';
        });
    }
} // namespace detail

struct CompensationAccess {
    static std::shared_ptr<const CompensationTable::Data> data(const CompensationTable& t) { return t._d; }
};

} // namespace Feld
