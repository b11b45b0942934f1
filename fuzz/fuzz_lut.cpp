// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target for the compensation table reader. Any input is either read as tables that keep
// the file's promises, gives an invalid importer (no signature), or is refused with a
// Feld::Error that names the file and the line.

#include "MemoryFile.h"

#include "feld/CompensationFile.h"
#include "feld/Error.h"
#include "feld/Image.h"
#include "feld/sim/Simulator.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void finding(const std::string& what)
{
    std::fprintf(stderr, "fuzz_lut: %s\n", what.c_str());
    std::abort();
}

void check_table(const Feld::CompensationTable& t, std::size_t size, double lower, double upper)
{
    if (t.size() != size)
        finding("a table holds " + std::to_string(t.size()) + " points, the header states " + std::to_string(size));
    double prev = -1;
    for (unsigned i = 0; i < t.size(); ++i) {
        const double f = double(t.FrequencyAt(i));
        if (!(f >= lower && f <= upper && f > prev))
            finding("point " + std::to_string(i) + " lies outside the range or does not rise");
        prev = f;
        const double a = double(t[i].Amplitude()), ph = double(t[i].Phase());
        if (!(a >= 0 && a <= 100 && ph >= -360 && ph <= 360))
            finding("point " + std::to_string(i) + " has amplitude or phase out of range");
    }
}

void check_importer(const Feld::CompensationTableImporter& imp)
{
    const double lower = double(imp.LowerFrequency()), upper = double(imp.UpperFrequency());
    if (!(lower >= 0 && lower <= upper && upper < Feld::kFullScaleFrequencyMHz))
        finding("the range is not within 0 to 1000 MHz, lower first");
    if (imp.Size() < 0)
        finding("a negative size");
    const auto size = std::size_t(imp.Size());
    if (imp.IsGlobal()) {
        check_table(imp.RetrieveGlobalLUT(), size, lower, upper);
        return;
    }
    if (imp.Channels() < 1 || imp.Channels() > Feld::kMaxImageChannels)
        finding("a per-channel file with " + std::to_string(imp.Channels()) + " channels");
    // one beyond the stated count: an empty table, like any channel the file has none for
    for (int ch = 1; ch <= imp.Channels() + 1; ++ch) {
        const Feld::CompensationTable t = imp.RetrieveChannelLUT(Feld::RFChannel(ch));
        if (!t.empty() && ch > imp.Channels())
            finding("a table for a channel beyond the stated count");
        if (!t.empty())
            check_table(t, size, lower, upper);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static MemoryFile file("fuzz.lut");
    file.Write(data, size);
    // Every read is journaled, and a fuzzer reads millions of times.
    Feld::Sim::ClearJournal();
    const bool signed_file = std::string_view(reinterpret_cast<const char*>(data), size).starts_with("FELDLUT");
    try {
        const Feld::CompensationTableImporter imp(file.Path());
        if (imp.IsValid() != signed_file)
            finding(signed_file ? "a file with the signature gave an invalid importer"
                                : "a file without the signature was read");
        if (!imp.IsValid()) {
            try {
                imp.Size();
            } catch (const Feld::Error&) {
                return 0;
            }
            finding("an invalid importer answered Size()");
        }
        check_importer(imp);
    } catch (const Feld::Error& e) {
        const std::string where = "'" + file.Path() + "': line ";
        if (!std::string_view(e.what()).starts_with(where))
            finding(std::string("an error that does not say where: ") + e.what());
    }
    return 0;
}
