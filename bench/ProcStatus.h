// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace bench {

/// A field of /proc/self/status in bytes ("VmRSS:   123456 kB"); 0 when it is missing.
inline std::uint64_t status_bytes(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::stoull(line.substr(field.size() + 1)) * 1024u;
    return 0;
}

} // namespace bench
