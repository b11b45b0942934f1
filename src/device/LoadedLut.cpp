// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/LoadedLut.h"

#include <feld/CompensationFile.h>
#include <feld/Image.h>
#include <feld/Units.h>

#include <algorithm>
#include <charconv>
#include <exception>
#include <utility>

namespace {

// The limits a LUT file holds.
constexpr double kMaxPhaseDegrees = 360.0;

// Writes the shortest text that reads back as the same value, independent of the locale.
// Infinities and NaN come out as words, so a bad value can still be shown in a message.
std::string number(double value)
{
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, ec == std::errc() ? end : buf);
}

std::string number(float value)
{
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, ec == std::errc() ? end : buf);
}

// Whatever count a file reports, the device's usual four channels are asked for.
constexpr int kChannelsAlwaysTried = 4;

} // namespace

// Checks validity first, then collects the tables, then copies the file's own figures. Those
// figures are not compared with the tables found.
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
        // A file reporting 2 channels is asked for 1 to 4, one reporting 8 for 1 to 8.
        const int last = std::max(lut.channels, kChannelsAlwaysTried);
        for (int n = Feld::RFChannel::min; n <= last; ++n) {
            try {
                // Building the channel number stands inside the try block too, so a number that
                // raises is skipped like a channel without a table.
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

// Walks the points in order and returns the first problem found; within a point, frequency is
// tested before amplitude and amplitude before phase.
std::optional<std::string> lut_table_problem(const Feld::CompensationTable& table)
{
    const std::size_t n = table.size();
    if (n == 0)
        return "the table holds no points";
    const double lower = double(table.LowerFrequency());
    const double upper = double(table.UpperFrequency());
    // Below zero, so that a first point at 0 MHz passes the strict rise test. From then on equal
    // neighbours fail: 80 MHz after 80 MHz is reported.
    double previous = -1;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string point = "point " + std::to_string(i);
        const double frequency = double(table.FrequencyAt(static_cast<unsigned int>(i)));
        // Written as a negated "all good" test because each comparison with NaN is false; testing
        // for "too low or too high" instead would let NaN through. The amplitude and phase tests
        // do the same.
        if (!(frequency >= lower && frequency <= upper && frequency > previous))
            return point + " at " + number(frequency) + " MHz is outside the range or does not rise";
        previous = frequency;
        const Feld::CompensationPoint& values = table.at(i);
        // Narrowed to float before the test, so the limits apply to the rounded value and the
        // message prints that same value: 100.000001 becomes 100 and passes.
        const auto amplitude = float(double(values.Amplitude()));
        const auto phase = float(double(values.Phase()));
        if (!(amplitude >= 0 && amplitude <= 100))
            return point + ": amplitude " + number(amplitude) + " % is outside 0 to 100 %";
        if (!(phase >= -kMaxPhaseDegrees && phase <= kMaxPhaseDegrees))
            return point + ": phase " + number(phase) + " degrees is outside -360 to 360 degrees";
    }
    return std::nullopt;
}

std::optional<std::string> lut_range_problem(double lower_mhz, double upper_mhz)
{
    // The upper limit itself is excluded, while equal bounds are accepted, so 80 to 80 MHz is a
    // range. A NaN bound fails the test and is reported.
    if (lower_mhz >= 0 && upper_mhz < Feld::kFullScaleFrequencyMHz && lower_mhz <= upper_mhz)
        return std::nullopt;
    return "the range " + number(lower_mhz) + " to " + number(upper_mhz)
        + " MHz is not within 0 to 1000 MHz, lower first";
}
