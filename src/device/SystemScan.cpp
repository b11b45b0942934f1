// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/SystemScan.h"

#include <feld/System.h>

#include <string>

// Moves the wanted systems out of the scan's result into its own list, with one model read per
// system; nothing is caught here.
std::vector<std::shared_ptr<Feld::FeldSystem>> scan_systems()
{
    static const std::string kUnsupportedModel = "Pellix";
    std::vector<std::shared_ptr<Feld::FeldSystem>> systems;
    for (auto& system : Feld::ConnectionList().Scan()) {
        if (system->Synth().Model() != kUnsupportedModel)
            systems.push_back(std::move(system));
    }
    return systems;
}
