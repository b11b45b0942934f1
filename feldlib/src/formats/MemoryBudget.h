// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>

namespace Feld::detail {

/// Bytes this process can still take: the least of the system's MemAvailable (/proc/meminfo) and
/// what the address-space and data limits (RLIMIT_AS, RLIMIT_DATA) leave above the present use.
/// A figure that cannot be learnt does not limit; with none known the result is UINT64_MAX.
std::uint64_t MemoryAvailable();

/// Makes MemoryAvailable() return `bytes` in place of what the system tells, so that a refusal
/// can be shown without exhausting the machine; std::nullopt goes back to the system's figure.
void SetMemoryAvailableForTesting(std::optional<std::uint64_t> bytes);

} // namespace Feld::detail
