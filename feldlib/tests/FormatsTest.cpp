// SPDX-License-Identifier: GPL-3.0-or-later
// Image project (.fip) and compensation table (.lut) files: round trips, malformed input,
// and their place in the journal and the fault rules.

#include "MalformedInputs.h"
#include "SaveTargets.h"
#include "SimTestSupport.h"
#include "formats/MemoryBudget.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

using namespace FeldTest;
namespace fs = std::filesystem;

namespace {

std::string ReadBytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    // The stream buffer iterator takes the bytes as they are, without skipping white space. A file
    // that cannot be opened gives an empty string, not an error.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const fs::path& p, const std::string& bytes)
{
    // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
    // when the function returns.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Catches Feld::Error alone; an exception of another type passes through and fails the test.
// Success gives the fixed text "(no error)", so callers can compare outcomes as strings.
std::string ErrorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Feld::Error& e) {
        return e.what();
    }
    return "(no error)";
}

Feld::Image Clocked(const std::string& name, std::size_t points, int channels, double clock, int divide)
{
    Feld::Image img = MakeImage(name, points, channels);
    img.SetClockRate(Feld::Frequency(clock));
    img.SetExtClockDivide(divide);
    img.SetDescription("made for " + name);
    return img;
}

// Gathers the awkward cases for the round trip: an empty name, two images with one name but
// different sizes, a group without images, names outside ASCII and an image without points. Tests
// refer to its contents by position, so additions belong at the end of a container and need the
// expected counts changed.
Feld::ImageProject SampleProject()
{
    Feld::ImageProject p;
    p.FreeImageContainer().push_back(Clocked("p", 10, 4, 250e3, 0));
    p.FreeImageContainer().push_back(Clocked("", 3, 1, 0, 4)); // an empty name is kept
    Feld::ImageGroup g("G");
    g.push_back(Clocked("twin", 5, 16, 0, 0));
    g.push_back(Clocked("twin", 7, 2, 1e6, 8)); // names need not be unique
    p.ImageGroupContainer().push_back(std::move(g));
    p.ImageGroupContainer().push_back(Feld::ImageGroup("empty group"));
    Feld::ImageGroup h("Grüße");
    h.push_back(Clocked("ünïcode ✓", 0, 4, 12.5, 1));
    p.ImageGroupContainer().push_back(std::move(h));
    return p;
}

void ExpectSameImage(const Feld::Image& a, const Feld::Image& b)
{
    EXPECT_EQ(a.Name(), b.Name());
    EXPECT_EQ(a.Description(), b.Description());
    EXPECT_EQ(a.GetUUID(), b.GetUUID());
    EXPECT_EQ(double(a.ClockRate()), double(b.ClockRate()));
    EXPECT_EQ(a.ExtClockDivide(), b.ExtClockDivide());
    EXPECT_EQ(a.Channels(), b.Channels());
    // Asserted, not just expected, because std::equal with three iterators takes the second range
    // to be as long as the first. The assertion leaves this helper only; the calling test goes on.
    ASSERT_EQ(a.size(), b.size());
    EXPECT_TRUE(std::equal(a.PackedData().begin(), a.PackedData().end(), b.PackedData().begin()))
        << "points of " << a.Name();
}

} // namespace

TEST(FipFormat, ProjectRoundTripsPointForPointKeepingNamesAndOrder)
{
    const Feld::ImageProject p = SampleProject();
    const fs::path f = TempPath("roundtrip.fip");
    p.Save(f.string());
    const Feld::ImageProject q(f.string());

    // The counts are asserted first because the loops below index both projects by them.
    ASSERT_EQ(q.FreeImageContainer().size(), 2u);
    for (std::size_t i = 0; i < 2; ++i)
        ExpectSameImage(p.FreeImageContainer()[i], q.FreeImageContainer()[i]);
    const auto& pg = p.ImageGroupContainer();
    const auto& qg = q.ImageGroupContainer();
    ASSERT_EQ(qg.size(), 3u);
    for (std::size_t g = 0; g < 3; ++g) {
        EXPECT_EQ(pg[g].Name(), qg[g].Name());
        ASSERT_EQ(pg[g].size(), qg[g].size());
        for (std::size_t i = 0; i < pg[g].size(); ++i)
            ExpectSameImage(pg[g][i], qg[g][i]);
    }
    EXPECT_EQ(q.FreeImageContainer()[1].Name(), "");
    // The images sharing a name must come back as two entries in their old order. ExpectSameImage
    // would notice a swap, since they have 5 and 7 points.
    EXPECT_EQ(qg[0][0].Name(), qg[0][1].Name());
}

TEST(FipFormat, FailedSaveLeavesTheEarlierFile)
{
    const fs::path f = TempPath("keep.fip");
    SampleProject().Save(f.string());
    const std::string before = ReadBytes(f);
    Feld::ImageProject bad;
    Feld::Image img("bad clock", 1);
    // A negative clock rate is what makes the save fail, after a good file already stands at the
    // same path.
    img.SetClockRate(Feld::Frequency(-1.0));
    bad.FreeImageContainer().push_back(img);
    EXPECT_THROW(bad.Save(f.string()), Feld::Error);
    EXPECT_EQ(ReadBytes(f), before);
    // The old content being intact is not enough: the folder is searched too, so that a failed
    // save leaves no temporary file beside it.
    for (const auto& e : fs::directory_iterator(f.parent_path()))
        EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << "left behind: " << e.path();
}

class MalformedFip : public ::testing::TestWithParam<FipCase> { };

// Starts from the bytes of a valid small project, and the case damages them in one way. The error
// must then begin with file and byte offset and contain the fault's text.
TEST_P(MalformedFip, IsRefusedSayingWhereAndWhat)
{
    std::string bytes = SmallProjectBytes(TempPath("small.fip"));
    GetParam().damage(bytes);
    const fs::path f = TempPath(std::string(GetParam().name) + ".fip");
    WriteBytes(f, bytes);
    const std::string what = ErrorOf([&] { Feld::ImageProject p(f.string()); });
    // With kAnyByte the expected start ends after "byte ", so any offset will do. Otherwise the
    // number is part of it: for offset 12 the message must begin with the quoted path and ": byte
    // 12: ".
    const std::string where = "'" + f.string() + "': byte "
        + (GetParam().byte == kAnyByte ? std::string() : std::to_string(GetParam().byte) + ": ");
    // rfind with position 0 can match at the very start only, so this means "begins with" and does
    // not search the whole message.
    EXPECT_EQ(what.rfind(where, 0), 0u) << what;
    EXPECT_NE(what.find(GetParam().fault), std::string::npos) << what;
}

INSTANTIATE_TEST_SUITE_P(Cases, MalformedFip, ::testing::ValuesIn(MalformedFipCases()), CaseName {});

TEST(FipFormat, FileThatCannotBeOpenedNamesItself)
{
    const std::string path = TempPath("missing.fip").string();
    // Only the beginning is compared for the missing file, which leaves room for a reason after
    // it. The folder's message below is compared whole.
    EXPECT_EQ(ErrorOf([&] { Feld::ImageProject p(path); }).rfind("'" + path + "': cannot be opened", 0), 0u);
    const std::string dir = TempPath("").string();
    EXPECT_EQ(ErrorOf([&] { Feld::ImageProject p(dir); }), "'" + dir + "': is not a regular file");
}

TEST(FipFormat, ProjectLargerThanTheMemoryLeftIsRefusedBeforeReadingWithItsSizes)
{
    const fs::path f = TempPath("large.fip");
    // Called for its side effect: it writes the project to f, whose size is read next.
    SmallProjectBytes(f);
    const std::uint64_t size = fs::file_size(f);
    // The memory figure is set for the whole process. The destructor takes the override away on
    // any way out of the test, so later tests do not run against a few bytes of memory.
    const struct Restore {
        ~Restore() { Feld::detail::SetMemoryAvailableForTesting(std::nullopt); }
    } restore;

    // One byte less than the file's size must be refused and exactly its size must be accepted, so
    // an off-by-one in the comparison shows on either side.
    Feld::detail::SetMemoryAvailableForTesting(size - 1);
    EXPECT_EQ(ErrorOf([&] { Feld::ImageProject p(f.string()); }),
        "'" + f.string() + "': the project's " + std::to_string(size) + " bytes do not fit in the "
            + std::to_string(size - 1) + " bytes of memory available to the program");
    Feld::detail::SetMemoryAvailableForTesting(size);
    EXPECT_EQ(ErrorOf([&] { Feld::ImageProject p(f.string()); }), "(no error)");
}

class SpecialFile : public ::testing::TestWithParam<SpecialFileCase> { };

// The kind of file has to be found out before reading begins: opening a named pipe for reading,
// for one, waits until a writer appears. Both readers must answer with the same words.
TEST_P(SpecialFile, IsRefusedByBothReadersWithoutWaitingOnIt)
{
    for (const char* ext : { ".fip", ".lut" }) {
        const std::string path = GetParam().make(TempPath(std::string(GetParam().name) + ext));
        const std::string refused = "'" + path + "': is not a regular file";
        EXPECT_EQ(ErrorOf([&] { Feld::ImageProject p(path); }), refused);
        EXPECT_EQ(ErrorOf([&] { Feld::CompensationTableImporter imp(path); }), refused);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SpecialFile, ::testing::ValuesIn(SpecialFileCases()), CaseName {});

// ---- compensation tables -----------------------------------------------------------------

namespace {

// Needs at least two points, since the position is divided by n - 1. The first point falls on lo
// and the last on hi, as 0 and 1 keep their value under the power.
Feld::CompensationTable Curve(int channel, std::size_t n, double lo, double hi)
{
    std::vector<Feld::CompensationPoint> pts;
    std::vector<double> f;
    for (std::size_t i = 0; i < n; ++i) {
        // irregular spacing and values that need every digit to come back
        f.push_back(lo + (hi - lo) * std::pow(double(i) / double(n - 1), 1.3));
        // within 0 to 100 % and -360 to 360 degrees however long the table
        pts.emplace_back(
            Feld::Percent(100.0 / 3.0 + double(i % 600) * 0.1), Feld::Degrees(-180.0 + double(i % 3000) / 7.0));
    }
    return Feld::CompensationTable(
        std::move(pts), std::move(f), Feld::MHz(lo), Feld::MHz(hi), Feld::RFChannel(channel));
}

// The comparison is exact, without tolerance: the text form must carry enough digits for each
// number to come back as the same value.
void ExpectSameTable(const Feld::CompensationTable& a, const Feld::CompensationTable& b)
{
    ASSERT_EQ(a.size(), b.size());
    for (unsigned i = 0; i < a.size(); ++i) {
        EXPECT_EQ(double(a.FrequencyAt(i)), double(b.FrequencyAt(i))) << i;
        EXPECT_EQ(a[i], b[i]) << i;
    }
}

fs::path WriteLut(const std::string& name, const std::string& text)
{
    const fs::path f = TempPath(name);
    WriteBytes(f, text);
    return f;
}

} // namespace

// Writes tables for two of four channels, so reading must both return the ones present and tell
// apart the ones that are not.
TEST(LutFormat, PerChannelFileOfChannelsOneAndThreeRoundTrips)
{
    Feld::CompensationFileContent c;
    c.global = false;
    c.channels = 4;
    c.lower = Feld::MHz(40.0);
    c.upper = Feld::MHz(160.0);
    c.description = "bench 3, channels 1 and 3";
    c.channel_tables.emplace(1, Curve(1, 50, 40, 160));
    c.channel_tables.emplace(3, Curve(3, 50, 40, 160));
    const fs::path f = TempPath("ch13.lut");
    Feld::WriteCompensationFile(f.string(), c);

    Feld::CompensationTableImporter imp(f.string());
    ASSERT_TRUE(imp.IsValid());
    EXPECT_FALSE(imp.IsGlobal());
    EXPECT_EQ(imp.Channels(), 4);
    EXPECT_EQ(imp.Size(), 50);
    EXPECT_EQ(double(imp.LowerFrequency()), 40.0);
    EXPECT_EQ(double(imp.UpperFrequency()), 160.0);
    EXPECT_EQ(imp.Description(), "bench 3, channels 1 and 3");
    ExpectSameTable(imp.RetrieveChannelLUT(Feld::RFChannel(1)), c.channel_tables.at(1));
    ExpectSameTable(imp.RetrieveChannelLUT(Feld::RFChannel(3)), c.channel_tables.at(3));
    // Channels 2 and 4 lie within the file's four but have no table, and 6 lies beyond them. All
    // three give an empty table and no error, whereas asking for the global table of a per-channel
    // file raises.
    for (int missing : { 2, 4, 6 })
        EXPECT_TRUE(imp.RetrieveChannelLUT(Feld::RFChannel(missing)).empty()) << "channel " << missing;
    EXPECT_EQ(int(imp.RetrieveChannelLUT(Feld::RFChannel(3)).Channel()), 3);
    EXPECT_THROW(imp.RetrieveGlobalLUT(), Feld::Error);
}

// Short decimals, long ones, signs and exponents: every form reads as the correctly rounded
// value of its text, whichever way the reader takes it.
TEST(LutFormat, NumbersReadAsTheNearestDoubleInEveryForm)
{
    // The three lists run in parallel and are indexed together, 14 entries each, so a new case
    // needs an entry in all of them. The frequencies rise from the lower limit in the header to
    // its upper one.
    const std::vector<std::string> freqs { "0", "0.1", "0.3", "1.05", "2.675", "9.999999999999999",
        "10.000000000000002", "12.345678901234", "123.456789012345", "123.4567890123456", "+124", "125e0", "126.5E+0",
        "999.99999999999989" };
    const std::vector<std::string> amps { "-0", "0.000001", "33.333333333333336", "50.5", "99.99999", "100", "7.25",
        "0.1", "1e-5", "12.5", "66.6", "80", "3.14159", "42" };
    const std::vector<std::string> phases { "-360", "-0.5", "0", "+90", "359.999999", "360", "-123.456789012345",
        "-360", "-0.5", "0", "+90", "359.999999", "360", "-123.456789012345" };
    std::string text = "FELDLUT 1.0\nkind global\nlower_mhz 0\nupper_mhz 999.99999999999989\nsize "
        + std::to_string(freqs.size()) + "\ntable global\n";
    // Puts a space after the frequency and a tab after the amplitude, so both are tried as
    // separators on each line.
    for (std::size_t i = 0; i < freqs.size(); ++i)
        text += freqs[i] + " " + amps[i] + "\t" + phases[i] + "\n";
    const Feld::CompensationTableImporter imp(WriteLut("forms.lut", text).string());
    const Feld::CompensationTable t = imp.RetrieveGlobalLUT();
    ASSERT_EQ(t.size(), freqs.size());
    for (unsigned i = 0; i < t.size(); ++i) {
        EXPECT_EQ(double(t.FrequencyAt(i)), std::strtod(freqs[i].c_str(), nullptr)) << freqs[i];
        // A point keeps amplitude and phase as float, hence the narrowing of the expected value:
        // 33.333333333333336 comes back as about 33.333332. Frequencies stay double and are
        // compared without it.
        EXPECT_EQ(double(t[i].Amplitude()), double(float(std::strtod(amps[i].c_str(), nullptr)))) << amps[i];
        EXPECT_EQ(double(t[i].Phase()), double(float(std::strtod(phases[i].c_str(), nullptr)))) << phases[i];
    }
}

TEST(LutFormat, GlobalFileRoundTrips)
{
    // The global flag and the channel count are left at their defaults, which describe a global
    // file; the reader then reports 0 channels.
    Feld::CompensationFileContent c;
    c.lower = Feld::MHz(20.0);
    c.upper = Feld::MHz(200.0);
    c.global_table = Curve(Feld::RFChannel::all, 181, 20, 200);
    const fs::path f = TempPath("global.lut");
    Feld::WriteCompensationFile(f.string(), c);
    Feld::CompensationTableImporter imp(f.string());
    ASSERT_TRUE(imp.IsValid());
    EXPECT_TRUE(imp.IsGlobal());
    EXPECT_EQ(imp.Channels(), 0);
    ExpectSameTable(imp.RetrieveGlobalLUT(), c.global_table);
    // The mirror of the per-channel test: a global file raises when asked for a channel, instead
    // of handing out its one table or an empty one.
    EXPECT_THROW(imp.RetrieveChannelLUT(Feld::RFChannel(1)), Feld::Error);
}

TEST(LutFormat, AFileThatIsNoCompensationTableGivesAnInvalidImporter)
{
    // None of these begins as a compensation table does; the last differs in letter case alone.
    // The second literal is split because "\x89F" would be read as one longer hex escape.
    for (const char* text : { "",
             "\x89"
             "FIP\r\n\x1a\n",
             "frequency,amplitude\n1,2\n", "feldlut 1.0\n" }) {
        const fs::path f = WriteLut("notalut.lut", text);
        Feld::CompensationTableImporter imp(f.string());
        // A file of another kind is not an error when opened: the importer exists but is invalid,
        // and questions about its content raise. A damaged table, tested below, raises in the
        // constructor instead.
        EXPECT_FALSE(imp.IsValid()) << text;
        EXPECT_THROW(imp.Size(), Feld::Error);
        EXPECT_THROW(imp.IsGlobal(), Feld::Error);
    }
}

class MalformedLut : public ::testing::TestWithParam<LutCase> { };

TEST_P(MalformedLut, IsRefusedSayingWhereAndWhat)
{
    // change() returns an altered copy of the good text, which itself stays as it was for the
    // other cases.
    const fs::path f = WriteLut(std::string(GetParam().name) + ".lut", GetParam().change(kGoodLut));
    const std::string what = ErrorOf([&] { Feld::CompensationTableImporter imp(f.string()); });
    // Text files are reported by line where project files give a byte offset; the rest of the
    // message is checked in the same way.
    const std::string where = "'" + f.string() + "': line " + std::to_string(GetParam().line) + ": ";
    EXPECT_EQ(what.rfind(where, 0), 0u) << what;
    EXPECT_NE(what.find(GetParam().fault), std::string::npos) << what;
}

INSTANTIATE_TEST_SUITE_P(Cases, MalformedLut, ::testing::ValuesIn(MalformedLutCases()), CaseName {});

TEST(LutFormat, WriterWritesWhatTheReaderTakesAndRefusesTheRest)
{
    constexpr auto kMost = std::size_t(Feld::kMaxCompensationFilePoints);
    // Each case is a table with one property at a limit or just beyond it. A case with a refusal
    // text must fail with it, and one without must be written and read back.
    struct Case {
        const char* name;
        std::size_t points;
        std::size_t description_bytes;
        std::optional<Feld::CompensationPoint> last_point; // in place of the curve's
        const char* refused; // nullptr: written, and read back whole
    };
    const auto point = [](double amplitude, double phase) {
        return Feld::CompensationPoint(Feld::Percent(amplitude), Feld::Degrees(phase));
    };
    // The limits themselves are allowed: 100 % and -360 degrees pass, 100.5 and 360.5 do not. A
    // description of 1024 - 12 = 1012 bytes passes and 1013 is refused, so twelve bytes of the
    // line go to something other than the description.
    for (const Case& k : { Case { "MostPoints", kMost, 0, {}, nullptr },
             Case { "OnePointTooMany", kMost + 1, 0, {}, "a table holds at most 1000000 points, not 1000001" },
             Case { "DescriptionFillingItsLine", 3, 1024 - 12, {}, nullptr },
             Case { "DescriptionBeyondItsLine", 3, 1024 - 11, {}, "a line holds at most 1024 bytes" },
             Case { "FullScale", 3, 0, point(100, -360), nullptr },
             Case { "AmplitudeAboveFullScale", 3, 0, point(100.5, 0), "amplitude 100.5 % is outside 0 to 100 %" },
             Case { "PhaseBeyondATurn", 3, 0, point(50, 360.5), "phase 360.5 degrees is outside -360 to 360" } }) {
        SCOPED_TRACE(k.name);
        Feld::CompensationFileContent c;
        c.lower = Feld::MHz(40.0);
        c.upper = Feld::MHz(160.0);
        c.description = std::string(k.description_bytes, 'd');
        c.global_table = Curve(Feld::RFChannel::all, k.points, 40, 160);
        // Builds the table anew with its last point exchanged: of 3 points, indices 0 and 1 are
        // copied and index 2 takes the case's value. The frequencies stay the same, so the point's
        // value is the one thing that can be refused.
        if (k.last_point) {
            std::vector<Feld::CompensationPoint> pts;
            std::vector<double> freqs;
            for (unsigned i = 0; i < k.points; ++i) {
                pts.push_back(i + 1 < k.points ? c.global_table[i] : *k.last_point);
                freqs.push_back(double(c.global_table.FrequencyAt(i)));
            }
            c.global_table = Feld::CompensationTable(
                std::move(pts), std::move(freqs), c.lower, c.upper, Feld::RFChannel(Feld::RFChannel::all));
        }
        const fs::path f = TempPath(std::string(k.name) + ".lut");
        const std::string error = ErrorOf([&] { Feld::WriteCompensationFile(f.string(), c); });
        if (k.refused) {
            EXPECT_NE(error.find(k.refused), std::string::npos) << error;
            // Each case has its own file name, so an existing file here would come from the
            // refused write itself.
            EXPECT_FALSE(fs::exists(f));
            continue;
        }
        ASSERT_EQ(error, "(no error)");
        const Feld::CompensationTableImporter imp(f.string());
        EXPECT_EQ(imp.Size(), int(k.points));
        EXPECT_EQ(imp.Description(), c.description);
        EXPECT_EQ(imp.RetrieveGlobalLUT().size(), k.points);
    }
}

TEST(LutFormat, WriterRefusesInconsistentContent)
{
    Feld::CompensationFileContent c;
    c.global = false;
    c.channels = 4;
    c.lower = Feld::MHz(40.0);
    c.upper = Feld::MHz(160.0);
    // 10 points for channel 1 against 11 for channel 2 is the first fault.
    c.channel_tables.emplace(1, Curve(1, 10, 40, 160));
    c.channel_tables.emplace(2, Curve(2, 11, 40, 160));
    const fs::path f = TempPath("inconsistent.lut");
    EXPECT_NE(ErrorOf([&] { Feld::WriteCompensationFile(f.string(), c); }).find("the same number of points"),
        std::string::npos);
    EXPECT_FALSE(fs::exists(f));
    // Channel 2 is taken out before channel 5 goes in. Otherwise the unequal point counts would
    // still be there and could be reported in place of the channel number.
    c.channel_tables.erase(2);
    c.channel_tables.emplace(5, Curve(5, 10, 40, 160));
    EXPECT_NE(ErrorOf([&] { Feld::WriteCompensationFile(f.string(), c); }).find("channel 5 is outside 1 to 4"),
        std::string::npos);
}

// ---- where a save is pointed ----------------------------------------------------------------

namespace {

// Hides the difference between the ways of saving behind one call that takes a path, so a single
// test body covers them all. A further writer joins by one more entry in the list below.
struct LibraryWriter {
    const char* name;
    std::function<void(const std::string&)> save;
};

// The list is built at the first call and then kept, so it exists whenever the instantiation below
// asks for it, whatever the order of static initialisation.
const std::vector<LibraryWriter>& LibraryWriters()
{
    static const std::vector<LibraryWriter> writers {
        { "ProjectSave", [](const std::string& f) { SampleProject().Save(f); } },
        { "WriteCompensationFile",
            [](const std::string& f) {
                Feld::CompensationFileContent c;
                c.global = true;
                c.lower = Feld::MHz(40.0);
                c.upper = Feld::MHz(160.0);
                c.global_table = Curve(1, 50, 40, 160);
                Feld::WriteCompensationFile(f, c);
            } },
    };
    return writers;
}

class SaveTarget : public ::testing::TestWithParam<std::tuple<LibraryWriter, SaveCase>> { };

} // namespace

// The scene prepares what stands at the target path and afterwards judges what the save made of
// it. This test only connects the writer with the scene and passes the outcome on.
TEST_P(SaveTarget, ReplacesOnlyARegularFileAndNeverDestroysOnFailure)
{
    const auto& [writer, c] = GetParam();
    // The folder name joins writer and case, so no combination finds files another one left.
    const SaveScene scene(TempPath(std::string("save-") + writer.name + "-" + c.name), c.setup);
    // A scene that could not be set up here gives its reason, and the case counts as skipped, not
    // as failed.
    if (!scene.skipped().empty())
        GTEST_SKIP() << scene.skipped();
    const std::string error = ErrorOf([&] { writer.save(scene.target()); });
    // check() expects an empty string for a successful save, so the "(no error)" marker is turned
    // back into one. Each text it returns is one violated expectation, reported separately.
    for (const std::string& wrong : scene.check(error == "(no error)" ? std::string() : error))
        ADD_FAILURE() << wrong;
}

// The parameter is a tuple, with no name member of its own, so the test name is put together from
// both parts: "ProjectSave_" and the case's name, for instance.
INSTANTIATE_TEST_SUITE_P(Writers, SaveTarget,
    ::testing::Combine(::testing::ValuesIn(LibraryWriters()), ::testing::ValuesIn(SaveCases())),
    [](const auto& info) { return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name; });

// ---- reading joins the journal, the fault rules and the device ----------------------------

class FilesOnTheDevice : public SimTest {
protected:
    // The order matters: faults go first so that a leftover rule cannot strike the fixture's own
    // set-up, and the journal is cleared last so that the calls made by the set-up are not in it.
    void SetUp() override
    {
        Feld::Sim::ClearFaults();
        SimTest::SetUp();
        Feld::Sim::ClearJournal();
    }
    void TearDown() override { Feld::Sim::ClearFaults(); }
};

TEST_F(FilesOnTheDevice, ReadingIsJournaledAndCanBeMadeToFail)
{
    const fs::path fip = TempPath("journal.fip");
    SampleProject().Save(fip.string());
    const fs::path lut = WriteLut("journal.lut", kGoodLut);
    Feld::ImageProject p(fip.string());
    Feld::CompensationTableImporter imp(lut.string());
    imp.RetrieveChannelLUT(Feld::RFChannel(3));
    // The comparison covers the whole journal in order. The save above ran after the journal was
    // cleared and yet is not listed, so this also pins down that writing a project leaves no
    // entry.
    EXPECT_EQ(Feld::Sim::JournalCalls(),
        (std::vector<std::string> { "ImageProject(\"" + fip.string() + "\")",
            "CompensationTableImporter(\"" + lut.string() + "\")",
            "CompensationTableImporter.RetrieveChannelLUT(3)" }));

    Feld::Sim::FaultRule r;
    r.op = "CompensationTableImporter.RetrieveChannelLUT";
    // The rule is narrowed to one channel: reading channel 1 must still work, and channel 3 must
    // raise with exactly the rule's text.
    r.channel = 3;
    r.text = "channel 3 unreadable";
    Feld::Sim::AddFault(r);
    EXPECT_NO_THROW(imp.RetrieveChannelLUT(Feld::RFChannel(1)));
    EXPECT_EQ(ErrorOf([&] { imp.RetrieveChannelLUT(Feld::RFChannel(3)); }), "channel 3 unreadable");

    Feld::Sim::ClearFaults();
    // Resets all fields before reuse; the channel and text of the previous rule would otherwise
    // carry over into this one.
    r = {};
    r.op = "ImageGroup.at";
    r.name = "twin";
    // Both images of the first group are called "twin", so the name matches twice. The first
    // access is occurrence 1 and passes, the second is occurrence 2 and raises.
    r.occurrence = 2;
    Feld::Sim::AddFault(r);
    const auto& g = p.ImageGroupContainer()[0];
    EXPECT_NO_THROW(g[0]);
    // Plain indexing is enough to trigger the rule for "ImageGroup.at", so reading an element of a
    // group can raise.
    EXPECT_THROW(g[1], Feld::Error);

    Feld::Sim::ClearFaults();
    r = {};
    r.op = "ImageProject";
    r.text = "disk gone";
    Feld::Sim::AddFault(r);
    // The file on disk is sound and was read above, so the error can only come from the rule.
    EXPECT_EQ(ErrorOf([&] { Feld::ImageProject again(fip.string()); }), "disk gone");
}

TEST_F(FilesOnTheDevice, ImagesReadFromAFileDownloadByTheirSize)
{
    const fs::path fip = TempPath("download.fip");
    SampleProject().Save(fip.string());
    const Feld::ImageProject p(fip.string());
    // The first free image, named "p", with 10 points on 4 channels.
    const Feld::Image& img = p.FreeImageContainer()[0];
    const auto entry = DownloadEntry(img);
    EXPECT_EQ(entry.Name(), "p");
    EXPECT_EQ(entry.NPts(), img.size());
    EXPECT_EQ(entry.Size(), img.ByteSize());
    // This is the one image sent by the test, so the memory in use must equal its size: the device
    // counts the same bytes for it as the image read from the file does.
    EXPECT_EQ(Sim0().ImageMemoryUsed(), img.ByteSize());
}
