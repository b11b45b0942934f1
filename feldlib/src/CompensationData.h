#pragma once

#include "feld/Compensation.h"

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

struct CompensationAccess {
    static std::shared_ptr<const CompensationTable::Data> data(const CompensationTable& t) { return t._d; }
};

} // namespace Feld
