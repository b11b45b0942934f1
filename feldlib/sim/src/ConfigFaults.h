#pragma once

#include "ConfigValues.h"

#include "feld/sim/Simulator.h"

#include <string>

namespace Feld::detail::config {

/// A fault rule of the configuration's "faults" list (or its "event": the event codes of the
/// rule's operation family are known by name).
Sim::FaultRule fault(const json& j, const std::string& where);

} // namespace Feld::detail::config
