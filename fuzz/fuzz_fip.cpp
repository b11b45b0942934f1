// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target for the image project reader. Any input is either read as a project whose
// images hold together, or refused with a Feld::Error that names the file and the byte.

#include "MemoryFile.h"

#include "feld/Error.h"
#include "feld/Image.h"
#include "feld/sim/Simulator.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Writes each input to a file, reads it as a project and walks the free images and then those in
// groups. For each image the channel count and data size are checked before the first and last
// points are decoded. A broken rule aborts, which the catch below cannot swallow, while a
// Feld::Error is an accepted outcome if its text starts with the place.
[[noreturn]] void finding(const std::string& what)
{
    std::fprintf(stderr, "fuzz_fip: %s\n", what.c_str());
    std::abort();
}

void check_point(const Feld::Image& img, std::size_t i)
{
    const Feld::ImagePoint p = img.at(i);
    if (p.Channels() != img.Channels())
        finding("a point's channel count differs from its image's");
    for (int c = 1; c <= p.Channels(); ++c) {
        const auto fap = p.GetFAP(Feld::RFChannel(c));
        // Written as negated range checks so that NaN, which fails every comparison, counts as a
        // finding.
        if (!(double(fap.freq) >= 0 && double(fap.freq) < Feld::kFullScaleFrequencyMHz)
            || !(double(fap.ampl) >= 0 && double(fap.ampl) <= 100)
            || !(double(fap.phase) >= 0 && double(fap.phase) < 360))
            finding("a point decodes out of range");
    }
}

void check_image(const Feld::Image& img)
{
    if (img.Channels() < 1 || img.Channels() > Feld::kMaxImageChannels)
        finding("an image was read with " + std::to_string(img.Channels()) + " channels");
    if (img.PackedData().size() != img.size() * img.WordsPerPoint() || img.ByteSize() != img.PackedData().size() * 4)
        finding("an image's point data is not whole points");
    // For an empty image, size() - 1 would wrap round to a huge index.
    if (!img.empty()) {
        check_point(img, 0);
        check_point(img, img.size() - 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Static, so one file serves the whole process and each input replaces the last.
    static MemoryFile file("fuzz.fip");
    file.Write(data, size);
    // Every read is journaled, and a fuzzer reads millions of times.
    Feld::Sim::ClearJournal();
    try {
        const Feld::ImageProject p(file.Path());
        const auto& free = p.FreeImageContainer();
        for (std::size_t i = 0; i < free.size(); ++i)
            check_image(free[i]);
        const auto& groups = p.ImageGroupContainer();
        for (std::size_t g = 0; g < groups.size(); ++g)
            for (std::size_t i = 0; i < groups[g].size(); ++i)
                check_image(groups[g][i]);
    } catch (const Feld::Error& e) {
        // The text must begin with the quoted path and the byte marker; naming the file somewhere
        // later is not enough.
        const std::string where = "'" + file.Path() + "': byte ";
        if (!std::string_view(e.what()).starts_with(where))
            finding(std::string("an error that does not say where: ") + e.what());
    }
    return 0;
}
