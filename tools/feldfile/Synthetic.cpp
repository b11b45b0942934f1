// SPDX-License-Identifier: GPL-3.0-or-later
#include "Synthetic.h"

#include "feld/Error.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <utility>

namespace FeldFile {

namespace {
    // Computes image projects and compensation tables in memory from a shape, without touching a
    // file. MakeProject and MakeLut first test the shape and throw before generating anything,
    // since the arithmetic further down relies on those limits. Values then follow from point
    // index, channel and shape alone, with no clock or random source. MakeProject gets its images
    // from make_image and deals them out; MakeLut builds its tables with one local lambda.
    constexpr double kTwo32 = 4294967296.0;
    // Points are generated in slices so a large image never needs a second full-size copy.
    constexpr std::size_t kSlicePoints = 1 << 16;

    // Fixed identifiers, so the same shape always gives the same file.
    Feld::UUID image_uuid(std::size_t index)
    {
        std::array<std::uint8_t, 16> b { 0xfe, 0x1d, 0xf1, 0x1e };
        // The index goes in with its highest byte first: index 5 puts 5 in b[15] and zeros in b[8]
        // to b[14].
        for (std::size_t i = 0; i < 8; ++i)
            b[8 + i] = std::uint8_t(std::uint64_t(index) >> (8 * (7 - i)));
        b[6] = 0x40; // version 4
        // Must follow the loop, which also writes b[8]. Two bits of the index are lost here, but
        // MakeProject allows at most 4294967295 images, so b[8] to b[11] hold no index bits and
        // identifiers stay distinct.
        b[8] = std::uint8_t((b[8] & 0x3F) | 0x80); // variant 1
        return Feld::UUID(b);
    }

    Feld::Image make_image(std::size_t index, const ProjectShape& s)
    {
        Feld::Image img("Image " + std::to_string(index + 1), s.channels);
        img.SetUUID(image_uuid(index));
        img.SetClockRate(Feld::Frequency(s.clock_hz));
        img.reserve(s.points);
        const std::size_t words_per_point = img.WordsPerPoint();
        std::vector<std::uint32_t> slice;
        // The room is for one slice at most, and clear() keeps it, so later slices reuse the same
        // memory.
        slice.reserve(std::min(s.points, kSlicePoints) * words_per_point);
        // With 150000 points the slices start at 0, 65536 and 131072, the last holding 18928
        // points. With 0 points the body never runs, so the division by s.points is not reached.
        for (std::size_t first = 0; first < s.points; first += kSlicePoints) {
            slice.clear();
            const std::size_t last = std::min(s.points, first + kSlicePoints);
            for (std::size_t i = first; i < last; ++i) {
                const double t = double(i) / double(s.points); // 0 to below 1 across the image
                for (int c = 0; c < s.channels; ++c) {
                    // channel c sweeps from 20 + 10c MHz upwards by 50 MHz, ramping amplitude and turning phase
                    const double mhz = 20.0 + 10.0 * c + 50.0 * t;
                    // The frequency becomes a 32-bit fraction of full scale, cut to a whole
                    // number. At a full scale of 1000 MHz, 20 MHz gives 85899345.
                    const auto freq = std::uint32_t(mhz / Feld::kFullScaleFrequencyMHz * kTwo32);
                    // Runs from 32768 to below 65535, so it fits the upper 16 bits after the
                    // shift; halfway through the image it is 49151.
                    const auto ampl = std::uint32_t(32768.0 + 32767.0 * t);
                    // Each point adds 256 and the mask wraps at 65536, so the phase repeats after
                    // 256 points. Channels are offset by a quarter turn, which makes c = 4 equal
                    // to c = 0.
                    const auto phase = std::uint32_t((i * 0x0100u + std::size_t(c) * 0x4000u) & 0xFFFFu);
                    slice.push_back(freq);
                    slice.push_back((ampl << 16) | phase);
                }
                // Closes the point after two words per channel: nine words with 4 channels. The
                // index fits 32 bits because MakeProject limits the points.
                slice.push_back(std::uint32_t(i));
            }
            img.AppendPacked(slice);
        }
        return img;
    }

    std::string num(double v)
    {
        // Without a format argument to_chars picks the shorter of plain and exponent notation, so
        // the text stays far below 64 characters even for 1e+300.
        char buf[64];
        const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
        return { buf, ec == std::errc() ? end : buf };
    }

    void check(bool ok, const std::string& what)
    {
        if (!ok)
            throw Feld::Error(what);
    }
} // namespace

Feld::ImageProject MakeProject(const ProjectShape& s)
{
    check(s.channels >= 1 && s.channels <= Feld::kMaxImageChannels,
        "channels must be 1 to " + std::to_string(Feld::kMaxImageChannels));
    check(s.points <= 0xFFFFFFFFu, "an image holds at most 4294967295 points");
    check(s.images <= 0xFFFFFFFFu && s.groups <= 0xFFFFFFFFu, "a project holds at most 4294967295 images and groups");
    check(std::isfinite(s.clock_hz) && s.clock_hz >= 0 && s.clock_hz <= 1e10, "the clock rate must be 0 to 1e10 Hz");

    Feld::ImageProject p;
    std::vector<Feld::ImageGroup> groups;
    for (std::size_t g = 0; g < s.groups; ++g)
        groups.emplace_back("Group " + std::to_string(g + 1));
    for (std::size_t i = 0; i < s.images; ++i) {
        // Images go round the groups in turn: five images over two groups put 1, 3 and 5 in the
        // first, 2 and 4 in the second. Groups beyond the image count stay empty.
        if (groups.empty())
            p.FreeImageContainer().push_back(make_image(i, s));
        else
            groups[i % groups.size()].push_back(make_image(i, s));
    }
    for (auto& g : groups)
        p.ImageGroupContainer().push_back(std::move(g));
    return p;
}

Feld::CompensationFileContent MakeLut(const LutShape& s)
{
    check(s.channels >= (s.global ? 0 : 1) && s.channels <= Feld::kMaxImageChannels,
        s.global ? "channels must be 0 to 16 for a global file" : "channels must be 1 to 16");
    check(s.points <= std::size_t(Feld::kMaxCompensationFilePoints),
        "a table holds at most " + std::to_string(Feld::kMaxCompensationFilePoints) + " points");
    // NaN fails each comparison and infinities fall outside the range, so neither needs a test of
    // its own.
    check(s.lower_mhz >= 0 && s.upper_mhz < Feld::kFullScaleFrequencyMHz && s.lower_mhz <= s.upper_mhz,
        "the range " + num(s.lower_mhz) + " to " + num(s.upper_mhz)
            + " MHz is not within 0 to below 1000 MHz, lower end first");
    // An empty list passes because it stands for every channel.
    check(s.global || s.tables.empty()
            || std::all_of(s.tables.begin(), s.tables.end(), [&](int c) { return c >= 1 && c <= s.channels; }),
        "table channels must be 1 to the channel count");

    auto table = [&](int channel) {
        std::vector<Feld::CompensationPoint> pts;
        std::vector<double> freqs;
        pts.reserve(s.points);
        freqs.reserve(s.points);
        for (std::size_t i = 0; i < s.points; ++i) {
            // A single point would divide by zero, so it is put at the lower end. Five points from
            // 20 to 200 MHz lie 45 MHz apart.
            const double x = s.points > 1 ? double(i) / double(s.points - 1) : 0.0; // 0 to 1 across the range
            // the last point lies exactly on the upper end, whatever the rounding on the way
            freqs.push_back(
                i + 1 == s.points && s.points > 1 ? s.upper_mhz : s.lower_mhz + (s.upper_mhz - s.lower_mhz) * x);
            // Amplitude is 55 at both ends and 85 in the middle, plus half a percent per channel
            // number so that tables differ. Channel 16 peaks at 93, still below 100.
            const double ampl = 55.0 + 30.0 * std::sin(std::numbers::pi * x) + 0.5 * channel;
            pts.emplace_back(Feld::Percent(std::round(ampl * 100.0) / 100.0),
                Feld::Degrees(std::round((-90.0 + 180.0 * x + channel) * 100.0) / 100.0));
        }
        return Feld::CompensationTable(
            std::move(pts), std::move(freqs), Feld::MHz(s.lower_mhz), Feld::MHz(s.upper_mhz), Feld::RFChannel(channel));
    };

    Feld::CompensationFileContent c;
    c.global = s.global;
    c.channels = s.channels;
    c.lower = Feld::MHz(s.lower_mhz);
    c.upper = Feld::MHz(s.upper_mhz);
    c.description = s.description;
    if (s.global) {
        c.global_table = table(Feld::RFChannel::all);
    } else if (s.tables.empty()) {
        for (int ch = 1; ch <= s.channels; ++ch)
            c.channel_tables.emplace(ch, table(ch));
    } else {
        for (int ch : s.tables)
            c.channel_tables.emplace(ch, table(ch));
    }
    return c;
}

} // namespace FeldFile
