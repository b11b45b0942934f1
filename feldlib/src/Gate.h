// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CallInfo.h"
#include "Faults.h"
#include "TextForms.h" // callers write the journal text with these

#include "feld/sim/Simulator.h"

#include <optional>
#include <string>

// Every library call passes a gate: it is written to the journal (when it reaches a device
// or reads a file) and the fault rules are asked whether to do something else instead.

namespace Feld::detail {

/// Journals a call (`text` is what the journal shows) and applies the fault rules: a RAISE
/// rule throws Feld::Error here, a DELAY rule on a call that starts no step sleeps here.
/// Returns the rule that applies, for the caller to carry out what only it can.
std::optional<Sim::FaultRule> Gate(const CallInfo& c, const std::string& text, bool starts_step = false);

/// Fault rules only, for in-memory reads that the journal leaves out.
inline void ReadGate(const char* op, const std::string& port = {},
    const std::optional<std::string>& name = std::nullopt, std::optional<int> channel = std::nullopt)
{
    if (!Faults::Instance().Any())
        return;
    Gate(CallInfo { op, port, name, channel }, {}, false);
}

inline bool ReturnsFalse(const std::optional<Sim::FaultRule>& r)
{
    return r && r->action == Sim::FaultAction::RETURN_FALSE;
}

} // namespace Feld::detail
