// SPDX-License-Identifier: GPL-3.0-or-later
#include "MemoryBudget.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>

namespace Feld::detail {

namespace {
    // The largest value doubles as "no figure", so std::min passes over an unknown source without
    // a special case; in g_override it means that no override is set.
    constexpr std::uint64_t kUnknown = std::numeric_limits<std::uint64_t>::max();
    std::atomic<std::uint64_t> g_override { kUnknown };

    /// The value of "<key>: <n> kB" in a /proc file, in bytes; kUnknown when absent.
    std::uint64_t proc_kib(const char* file, const char* key)
    {
        std::FILE* f = std::fopen(file, "re");
        if (!f)
            return kUnknown;
        char line[256];
        std::uint64_t out = kUnknown;
        const std::size_t klen = std::strlen(key);
        while (std::fgets(line, sizeof line, f)) {
            unsigned long long kib = 0;
            // The colon must follow the key at once, so a longer name with the same start does not
            // match. For "VmSize:  2048 kB", %llu skips the blanks and reads 2048, which gives
            // 2097152 bytes.
            if (std::strncmp(line, key, klen) == 0 && line[klen] == ':'
                && std::sscanf(line + klen + 1, "%llu", &kib) == 1) {
                out = std::uint64_t(kib) * 1024u;
                break;
            }
        }
        std::fclose(f);
        return out;
    }

    /// What a resource limit leaves above `used`; kUnknown without a limit.
    std::uint64_t left_under(int resource, const char* used_key)
    {
        struct rlimit rl { };
        if (::getrlimit(resource, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY)
            return kUnknown;
        const std::uint64_t used = proc_kib("/proc/self/status", used_key);
        // Without a usage figure the whole limit still serves as an upper bound, so it is returned
        // rather than kUnknown.
        if (used == kUnknown)
            return std::uint64_t(rl.rlim_cur);
        // Use can already be above the limit, for instance after the limit was lowered; the
        // unsigned subtraction would then wrap to a huge number, so the result is 0.
        return std::uint64_t(rl.rlim_cur) > used ? std::uint64_t(rl.rlim_cur) - used : 0;
    }
} // namespace

std::uint64_t MemoryAvailable()
{
    if (const std::uint64_t set = g_override.load(); set != kUnknown)
        return set;
    return std::min({ proc_kib("/proc/meminfo", "MemAvailable"), left_under(RLIMIT_AS, "VmSize"),
        left_under(RLIMIT_DATA, "VmData") });
}

void SetMemoryAvailableForTesting(std::optional<std::uint64_t> bytes) { g_override = bytes.value_or(kUnknown); }

} // namespace Feld::detail
