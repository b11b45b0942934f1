// SPDX-License-Identifier: GPL-3.0-or-later
// Makes the sample files in examples/: `make-examples DIR` writes them into DIR, and
// `make-examples --check DIR` fails when the files in DIR differ from what it would write.
// Everything is computed, with fixed identifiers, so the files can be remade byte for byte.

#include "feld/CompensationFile.h"
#include "feld/Error.h"
#include "feld/Image.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace Feld;

namespace {

// Builds each sample in memory and saves it through the library, driven by one table that pairs a
// file name with a writing function. For the project, a per-point function fills images through
// make_image, and demo_project groups them; for the compensation files, curve computes tables that
// go into a content record. The main function walks that table, writing either straight into the
// target directory or into a temporary one whose files it compares byte for byte. The comparison
// works because signal and table values depend only on constants and point indices.
constexpr double kPi = std::numbers::pi;

// Identifiers made from the name, so a remade file is the same file.
UUID fixed_uuid(const std::string& name)
{
    std::array<std::uint8_t, 16> b {};
    // The hash state carries over from the first round into the second, so the two halves of the
    // identifier differ even though both rounds read the same name.
    std::uint64_t h = 1469598103934665603ull;
    for (int round = 0; round < 2; ++round)
        for (std::size_t i = 0; i < name.size() + 8; ++i) {
            // Past the end of the name, eight more steps mix in a counter. They ensure that even
            // an empty name reaches all 16 bytes: round 0 touches bytes 0 to 7 and round 1 bytes 8
            // to 15.
            h ^= i < name.size() ? std::uint8_t(name[i]) : std::uint8_t(i * 31 + round);
            h *= 1099511628211ull;
            b[(i + std::size_t(round) * 8) % 16] ^= std::uint8_t(h >> 24);
        }
    // Sets the version nibble to 4 and, in byte 8, the top two bits to binary 10, the layout of a
    // random UUID. Equal names give equal identifiers, so image names must stay distinct.
    b[6] = std::uint8_t((b[6] & 0x0F) | 0x40);
    b[8] = std::uint8_t((b[8] & 0x3F) | 0x80);
    return UUID(b);
}

using PointFn = void (*)(std::size_t i, std::size_t n, ImagePoint& p);

Image make_image(const std::string& name, std::size_t points, double clock_hz, int divide, PointFn fn)
{
    Image img(name, 4);
    img.SetUUID(fixed_uuid(name));
    img.SetClockRate(Frequency(clock_hz));
    img.SetExtClockDivide(divide);
    img.reserve(points);
    for (std::size_t i = 0; i < points; ++i) {
        // A fresh point each time, so channels that fn does not set keep their defaults instead of
        // the previous point's values.
        ImagePoint p(4);
        fn(i, points, p);
        img.push_back(p);
    }
    return img;
}

// A linear frequency sweep on channels 1 and 2 in opposite directions, 3 and 4 idle.
void chirp_up(std::size_t i, std::size_t n, ImagePoint& p)
{
    // Dividing by n - 1 makes the sweep reach its end exactly: with 2000 points, the last has t =
    // 1, channel 1 at 100 MHz and channel 2 at 60 MHz. Needs n of at least 2.
    const double t = double(i) / double(n - 1);
    p.SetFAP(RFChannel(1), MHz(60.0 + 40.0 * t), Percent(80.0), Degrees(0.0));
    p.SetFAP(RFChannel(2), MHz(100.0 - 40.0 * t), Percent(80.0), Degrees(90.0));
    p.SetSyncData(i == 0 ? 1u : 0u);
}

// Mirrors the index, so the sync mark of 1 moves with its point and falls on the last point of
// this image.
void chirp_down(std::size_t i, std::size_t n, ImagePoint& p) { chirp_up(n - 1 - i, n, p); }

// Steps across a 16-spot line, dwelling on each spot.
void raster_line(std::size_t i, std::size_t n, ImagePoint& p)
{
    // Multiplies before dividing, since i / n alone would be 0 in integers. With 1600 points each
    // spot lasts 100: i = 99 gives spot 0, i = 100 spot 1, i = 1599 spot 15 at 100 MHz.
    const std::size_t spot = i * 16 / n;
    p.SetFAP(RFChannel(1), MHz(70.0 + 2.0 * double(spot)), Percent(75.0), Degrees(0.0));
    p.SetFAP(RFChannel(2), MHz(85.0), Percent(75.0), Degrees(0.0));
    p.SetSyncData(std::uint32_t(spot));
}

void raster_column(std::size_t i, std::size_t n, ImagePoint& p)
{
    const std::size_t spot = i * 16 / n;
    p.SetFAP(RFChannel(1), MHz(85.0), Percent(75.0), Degrees(0.0));
    p.SetFAP(RFChannel(2), MHz(70.0 + 2.0 * double(spot)), Percent(75.0), Degrees(0.0));
    // The spot number sits in the second byte, apart from the line scan's low byte: spot 15 gives
    // 3840.
    p.SetSyncData(std::uint32_t(spot) << 8);
}

void two_tone(std::size_t i, std::size_t, ImagePoint& p)
{
    p.SetFAP(RFChannel(1), MHz(80.0), Percent(60.0), Degrees(0.0));
    // One degree per point, so the image's 720 points make two full turns and a repeat continues
    // without a phase jump.
    p.SetFAP(RFChannel(2), MHz(81.0), Percent(60.0), Degrees(double(i % 360)));
}

void all_channels(std::size_t i, std::size_t n, ImagePoint& p)
{
    // Divides by n, not n - 1, so the last point stops one step short of the full sine period and
    // a repeat does not play the same value twice.
    const double t = double(i) / double(n);
    for (int c = 1; c <= 4; ++c)
        p.SetFAP(
            RFChannel(c), MHz(90.0 + 5.0 * c), Percent(50.0 + 25.0 * std::sin(2 * kPi * t)), Degrees(90.0 * (c - 1)));
}

ImageProject demo_project()
{
    ImageProject p;
    p.FreeImageContainer().push_back(make_image("Chirp up", 2000, 250e3, 0, chirp_up));
    p.FreeImageContainer().push_back(make_image("Chirp down", 2000, 250e3, 0, chirp_down));
    ImageGroup scans("Raster scans");
    // clocked from outside: no rate of its own, every 4th external clock edge
    scans.push_back(make_image("Line 16 spots", 1600, 0.0, 4, raster_line));
    // neither clock rate nor divide: the player falls back to its default clock
    scans.push_back(make_image("Column 16 spots", 1600, 0.0, 0, raster_column));
    p.ImageGroupContainer().push_back(std::move(scans));
    ImageGroup tones("Tones");
    tones.push_back(make_image("Two-tone 80/81 MHz", 720, 1e6, 0, two_tone));
    tones.push_back(make_image("Four channels", 1000, 100e3, 0, all_channels));
    p.ImageGroupContainer().push_back(std::move(tones));
    return p;
}

// A measured-looking table: amplitude flat in band and falling off at the band edges, with a
// little ripple; phase bending smoothly across the band.
CompensationTable curve(int channel, std::size_t n, double lo, double hi, double skew)
{
    std::vector<CompensationPoint> pts;
    std::vector<double> f;
    const double mid = (lo + hi) / 2, half = (hi - lo) / 2;
    for (std::size_t i = 0; i < n; ++i) {
        const double fr = lo + (hi - lo) * double(i) / double(n - 1);
        const double x = (fr - mid) / half; // -1 .. 1
        // Close to 1 in mid-band, exactly one half at |x| = 0.85 and about 0.12 at the limits,
        // which takes the amplitude from about 95 percent down to about 60 before ripple.
        const double edge = 1.0 / (1.0 + std::pow(std::abs(x) / 0.85, 12));
        double ampl = 100.0 * (0.55 + 0.40 * edge) * (1.0 + 0.015 * std::sin(9.0 * x + skew));
        ampl = std::round(ampl * 100.0) / 100.0;
        const double phase = std::round((35.0 * x * x * x - 12.0 * x + 4.0 * skew) * 100.0) / 100.0;
        // The ripple peaks below 96.5 percent, so the cap takes effect only if the constants above
        // are raised.
        pts.emplace_back(Percent(std::min(ampl, 100.0)), Degrees(phase));
        // The table constructor requires strictly increasing frequencies, so points must lie
        // further apart than this 0.001 MHz rounding. The samples use steps of 0.5 or 1 MHz.
        f.push_back(std::round(fr * 1000.0) / 1000.0);
    }
    return CompensationTable(std::move(pts), std::move(f), MHz(lo), MHz(hi), RFChannel(channel));
}

struct Sample {
    const char* file;
    void (*write)(const std::string& path);
};

// Writing and checking both walk this list, so a new entry is covered by both. The lambdas capture
// nothing, which lets them convert to plain function pointers.
const Sample kSamples[] = {
    { "demo-project.fip", [](const std::string& path) { demo_project().Save(path); } },
    { "global.lut",
        [](const std::string& path) {
            CompensationFileContent c;
            c.global = true;
            c.channels = 4;
            c.lower = MHz(20.0);
            c.upper = MHz(200.0);
            c.description = "Global table for all channels, 20 to 200 MHz";
            // 181 points from 20 to 200 MHz are 1 MHz apart, both ends included.
            c.global_table = curve(RFChannel::all, 181, 20.0, 200.0, 0.0);
            WriteCompensationFile(path, c);
        } },
    { "ch1-ch3.lut",
        [](const std::string& path) {
            CompensationFileContent c;
            c.global = false;
            c.channels = 4;
            c.lower = MHz(40.0);
            c.upper = MHz(160.0);
            c.description = "Channels 1 and 3 only";
            // The map key repeats the channel given to curve; keep the two equal.
            c.channel_tables.emplace(1, curve(1, 121, 40.0, 160.0, 0.3));
            c.channel_tables.emplace(3, curve(3, 121, 40.0, 160.0, -0.4));
            WriteCompensationFile(path, c);
        } },
    { "four-channel.lut",
        [](const std::string& path) {
            CompensationFileContent c;
            c.global = false;
            c.channels = 4;
            c.lower = MHz(50.0);
            c.upper = MHz(150.0);
            c.description = "Measured on the bench, four channels";
            for (int ch = 1; ch <= 4; ++ch)
                c.channel_tables.emplace(ch, curve(ch, 201, 50.0, 150.0, 0.25 * ch));
            WriteCompensationFile(path, c);
        } },
};

std::string slurp(const fs::path& p)
{
    // Binary mode keeps the bytes untranslated. A file that cannot be opened reads as an empty
    // string, so a missing sample is reported as different.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

int main(int argc, char** argv)
{
    const bool check = argc == 3 && std::string(argv[1]) == "--check";
    if (!(argc == 2 || check)) {
        std::cerr << "usage: make-examples DIR | make-examples --check DIR\n";
        return 2;
    }
    const fs::path dir = argv[argc - 1];
    try {
        if (!check) {
            fs::create_directories(dir);
            for (const auto& s : kSamples)
                s.write((dir / s.file).string());
            return 0;
        }
        // The process id keeps simultaneous checks out of each other's directory.
        const fs::path tmp = fs::temp_directory_path() / ("make-examples-" + std::to_string(::getpid()));
        fs::create_directories(tmp);
        int stale = 0;
        for (const auto& s : kSamples) {
            s.write((tmp / s.file).string());
            if (slurp(tmp / s.file) != slurp(dir / s.file)) {
                std::cerr << (dir / s.file).string() << " differs from what make-examples writes; remake it\n";
                // Counts and carries on, so one run names each file that differs.
                ++stale;
            }
        }
        fs::remove_all(tmp);
        return stale ? 1 : 0;
    } catch (const std::exception& e) {
        std::cerr << "make-examples: " << e.what() << "\n";
        return 1;
    }
}
