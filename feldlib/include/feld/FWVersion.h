// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <ostream>
#include <string>

namespace Feld {

/// A firmware version: major.minor.revision, and a build number when known.
struct FWVersion {
    int major = 0;
    int minor = 0;
    int revision = 0;
    int build = 0; ///< 0 when unknown

    /// "1.4.2", or "1.4.2 (build 318)" when the build number is known.
    std::string ToString() const;
    friend bool operator==(const FWVersion&, const FWVersion&) = default;
};

std::ostream& operator<<(std::ostream& os, const FWVersion& v);

} // namespace Feld
