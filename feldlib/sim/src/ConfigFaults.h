// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ConfigValues.h"

#include "feld/sim/Simulator.h"

#include <string>
#include <vector>

namespace Feld::detail::config {

/// A fault rule of the configuration's "faults" list (in its "event", the event codes of the
/// rule's operation family are known by name). A rule that could never select a call, or that has
/// a field its action ignores, is refused: `ports` are the systems the configuration makes.
Sim::FaultRule fault(const json& j, const std::string& where, const std::vector<std::string>& ports);

} // namespace Feld::detail::config
