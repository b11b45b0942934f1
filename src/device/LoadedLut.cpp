// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/LoadedLut.h"

#include <feld/CompensationFile.h>
#include <feld/Units.h>

#include <algorithm>
#include <exception>
#include <utility>

namespace {

// Whatever count a file reports, the device's usual four channels are asked for.
constexpr int kChannelsAlwaysTried = 4;

} // namespace

LoadedLut read_lut_file(const std::string& path)
{
    const Feld::CompensationTableImporter importer(path);
    if (!importer.IsValid())
        throw LutFileError("Selected LUT file is not valid.");

    LoadedLut lut;
    lut.channels = importer.Channels();
    lut.global = importer.IsGlobal();
    if (lut.global) {
        lut.tables.emplace(0, importer.RetrieveGlobalLUT());
    } else {
        const int last = std::max(lut.channels, kChannelsAlwaysTried);
        for (int n = Feld::RFChannel::min; n <= last; ++n) {
            try {
                Feld::CompensationTable table = importer.RetrieveChannelLUT(Feld::RFChannel(n));
                if (table.size() > 0)
                    lut.tables.emplace(n, std::move(table));
            } catch (const std::exception&) {
                // No table for this channel.
            }
        }
        if (lut.tables.empty())
            throw LutFileError("Per-channel LUT detected, but no channel tables could be retrieved.");
    }
    lut.lower_mhz = double(importer.LowerFrequency());
    lut.upper_mhz = double(importer.UpperFrequency());
    lut.points = static_cast<std::size_t>(importer.Size());
    lut.description = importer.Description();
    return lut;
}
