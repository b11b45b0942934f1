// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <vector>

namespace Feld {
class FeldSystem;
}

/// Every system a scan finds, in scan order, less those whose synthesiser model is exactly
/// "Pellix" (this program does not drive that model). A failure to scan, or to read any one
/// system's synthesiser model, raises the library's error. Blocks for the discovery time.
std::vector<std::shared_ptr<Feld::FeldSystem>> scan_systems();
