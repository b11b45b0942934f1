// SPDX-License-Identifier: GPL-3.0-or-later
#include "Gate.h"

#include "Journal.h"

#include "feld/Error.h"

#include <thread>

namespace Feld::detail {

// Writes the call to the journal before any rule is matched, so a call that a RAISE rule stops is
// still on record.
std::optional<Sim::FaultRule> Gate(const CallInfo& c, const std::string& text, bool starts_step)
{
    if (!text.empty())
        Journal::Instance().Record(c, text);
    if (!Faults::Instance().Any())
        return std::nullopt;
    auto rule = Faults::Instance().Match(c);
    if (!rule)
        return std::nullopt;
    if (rule->action == Sim::FaultAction::RAISE)
        throw Error(rule->text);
    // A call that starts a step gets its DELAY rule back unslept.
    if (rule->action == Sim::FaultAction::DELAY && !starts_step)
        std::this_thread::sleep_for(rule->delay);
    return rule;
}

} // namespace Feld::detail
