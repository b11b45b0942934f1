// SPDX-License-Identifier: GPL-3.0-or-later
#include "Faults.h"

#include "feld/Error.h"

namespace Feld::detail {

// Holds the process-wide fault rules and picks the one that applies to a call. The list is guarded
// by a mutex, while _count mirrors its size so that Any can answer without the lock.
Faults& Faults::Instance()
{
    // Never destroyed: every call consults it, from the simulator's threads too, until the
    // process is gone.
    static Faults* const f = new Faults;
    return *f;
}

void Faults::Add(const Sim::FaultRule& r)
{
    if (r.op.empty())
        throw Error("A fault rule needs an operation name");
    if (r.occurrence < 0)
        throw Error("A fault rule's occurrence counts from 1 (0 means every call)");
    std::lock_guard lock(_m);
    _rules.push_back({ r, 0 });
    _count.store(int(_rules.size()), std::memory_order_release);
}

void Faults::Clear()
{
    std::lock_guard lock(_m);
    _rules.clear();
    _count.store(0, std::memory_order_release);
}

std::optional<Sim::FaultRule> Faults::Match(const CallInfo& c)
{
    std::lock_guard lock(_m);
    std::optional<Sim::FaultRule> hit;
    for (auto& e : _rules) {
        const auto& r = e.rule;
        if (r.op != c.op)
            continue;
        if (r.port && *r.port != c.port)
            continue;
        if (r.name && (!c.name || *r.name != *c.name))
            continue;
        if (r.channel && (!c.channel || *r.channel != *c.channel))
            continue;
        // Counted for each rule whose selectors match, even after a hit, so the loop must not stop
        // early. With occurrence 3 a rule selects its third matching call, and with and_after the
        // later ones too.
        const std::uint64_t n = ++e.seen;
        const bool selected
            = r.occurrence == 0 || (r.and_after ? n >= std::uint64_t(r.occurrence) : n == std::uint64_t(r.occurrence));
        // Among several selected rules, the one added first wins.
        if (selected && !hit)
            hit = r;
    }
    return hit;
}

} // namespace Feld::detail
