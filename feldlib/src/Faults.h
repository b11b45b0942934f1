// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CallInfo.h"

#include "feld/sim/Simulator.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace Feld::detail {

/// The fault rules of the control interface, shared by every call of the process.
class Faults {
public:
    static Faults& Instance();
    void Add(const Sim::FaultRule& r);
    void Clear();
    /// The first rule that selects this call (and counts it as a matching call of every rule
    /// whose selectors match), or none.
    std::optional<Sim::FaultRule> Match(const CallInfo& c);
    /// Cheap test that lets in-memory reads skip the rules when there are none.
    bool Any() const { return _count.load(std::memory_order_acquire) > 0; }

private:
    struct Entry {
        Sim::FaultRule rule;
        std::uint64_t seen = 0;
    };
    std::mutex _m;
    std::vector<Entry> _rules;
    std::atomic<int> _count { 0 };
};

} // namespace Feld::detail
