// Image project (.fip) and compensation table (.lut) files: round trips, malformed input,
// and their place in the journal and the fault rules.

#include "SimTestSupport.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

using namespace FeldTest;
namespace fs = std::filesystem;

namespace {

fs::path TempPath(const std::string& name)
{
    const fs::path dir = fs::temp_directory_path() / ("feldlib-formats-test-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir / name;
}

std::string ReadBytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const fs::path& p, const std::string& bytes)
{
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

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
    ASSERT_EQ(a.size(), b.size());
    EXPECT_TRUE(std::equal(a.PackedData().begin(), a.PackedData().end(), b.PackedData().begin()))
        << "points of " << a.Name();
}

// A small valid project: one free image "A" of two 1-channel points, and group "G" with image "B".
std::string SmallProjectBytes()
{
    Feld::ImageProject p;
    Feld::Image a = MakeImage("A", 2, 1);
    a.SetClockRate(Feld::Frequency(1000.0));
    p.FreeImageContainer().push_back(a);
    Feld::ImageGroup g("G");
    g.push_back(MakeImage("B", 1, 1));
    p.ImageGroupContainer().push_back(std::move(g));
    const fs::path f = TempPath("small.fip");
    p.Save(f.string());
    return ReadBytes(f);
}

// Offsets within SmallProjectBytes(): the header is 24 bytes; image "A" follows.
constexpr std::size_t kFreeCount = 16, kGroupCount = 20, kNameA = 24;
constexpr std::size_t kClockA = kNameA + 4 + 1 + 4 + 16; // name "A", empty description, UUID
constexpr std::size_t kDivideA = kClockA + 8, kChannelsA = kDivideA + 4, kReservedA = kChannelsA + 2;
constexpr std::size_t kPointsA = kReservedA + 2, kDataA = kPointsA + 4;

template <class T>
void Put(std::string& s, std::size_t at, T v)
{
    std::memcpy(s.data() + at, &v, sizeof v);
}

} // namespace

TEST(FipFormat, ProjectRoundTripsPointForPointKeepingNamesAndOrder)
{
    const Feld::ImageProject p = SampleProject();
    const fs::path f = TempPath("roundtrip.fip");
    p.Save(f.string());
    const Feld::ImageProject q(f.string());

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
    EXPECT_EQ(qg[0][0].Name(), qg[0][1].Name());
}

TEST(FipFormat, FailedSaveLeavesTheEarlierFile)
{
    const fs::path f = TempPath("keep.fip");
    SampleProject().Save(f.string());
    const std::string before = ReadBytes(f);
    Feld::ImageProject bad;
    Feld::Image img("bad clock", 1);
    img.SetClockRate(Feld::Frequency(-1.0));
    bad.FreeImageContainer().push_back(img);
    EXPECT_THROW(bad.Save(f.string()), Feld::Error);
    EXPECT_EQ(ReadBytes(f), before);
    for (const auto& e : fs::directory_iterator(f.parent_path()))
        EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << "left behind: " << e.path();
}

struct FipCase {
    const char* name;
    std::function<void(std::string&)> damage;
    const char* fault; // a part of the error text after "byte N: "
    std::size_t byte; // where the error points; kAnyByte where that depends on the whole layout
};

constexpr std::size_t kAnyByte = std::size_t(-1);

class MalformedFip : public ::testing::TestWithParam<FipCase> { };

TEST_P(MalformedFip, IsRefusedSayingWhereAndWhat)
{
    std::string bytes = SmallProjectBytes();
    GetParam().damage(bytes);
    const fs::path f = TempPath(std::string(GetParam().name) + ".fip");
    WriteBytes(f, bytes);
    const std::string what = ErrorOf([&] { Feld::ImageProject p(f.string()); });
    const std::string where = "'" + f.string() + "': byte "
        + (GetParam().byte == kAnyByte ? std::string() : std::to_string(GetParam().byte) + ": ");
    EXPECT_EQ(what.rfind(where, 0), 0u) << what;
    EXPECT_NE(what.find(GetParam().fault), std::string::npos) << what;
}

INSTANTIATE_TEST_SUITE_P(Cases, MalformedFip,
    ::testing::Values(FipCase { "Empty", [](std::string& s) { s.clear(); }, "the file ends inside the file header", 0 },
        FipCase { "TruncatedHeader", [](std::string& s) { s.resize(12); }, "the file ends inside the header flags", 12 },
        FipCase { "TruncatedInFirstImage", [](std::string& s) { s.resize(kDataA + 5); },
            "1 free images and 1 groups cannot fit in the 50 bytes left", kFreeCount },
        FipCase { "TruncatedInGroup", [](std::string& s) { s.resize(s.size() - 20); },
            "group 1 'G': 1 images cannot fit in the 53 bytes left", kAnyByte },
        FipCase { "TruncatedChecksum", [](std::string& s) { s.resize(s.size() - 3); },
            "1 points of 1 channels need 28 bytes, but only 25 are left", kAnyByte },
        FipCase { "WrongMagic", [](std::string& s) { s[1] = 'X'; }, "not an image project file", 0 },
        FipCase { "TextFile", [](std::string& s) { s = "FELDLUT 1.0\nkind global\n"; }, "not an image project file", 0 },
        FipCase { "NewerMajor", [](std::string& s) { Put<std::uint16_t>(s, 8, 2); },
            "format version 2.0 is newer than this library reads (1.x)", 8 },
        FipCase { "NaNClock", [](std::string& s) { Put(s, kClockA, std::nan("")); }, "clock rate nan Hz is outside",
            kClockA },
        FipCase { "NegativeClock", [](std::string& s) { Put(s, kClockA, -5.0); }, "clock rate -5.0 Hz is outside",
            kClockA },
        FipCase { "NegativeDivide", [](std::string& s) { Put<std::int32_t>(s, kDivideA, -1); },
            "external clock divide -1 is outside", kDivideA },
        FipCase { "NoChannels", [](std::string& s) { Put<std::uint16_t>(s, kChannelsA, 0); },
            "channel count 0 is outside 1 to 16", kChannelsA },
        FipCase { "TooManyChannels", [](std::string& s) { Put<std::uint16_t>(s, kChannelsA, 17); },
            "channel count 17 is outside 1 to 16", kChannelsA },
        FipCase { "ReservedSet", [](std::string& s) { Put<std::uint16_t>(s, kReservedA, 9); },
            "a reserved field holds 9", kReservedA },
        FipCase { "AbsurdPointCount", [](std::string& s) { Put<std::uint32_t>(s, kPointsA, 0xFFFFFFFFu); },
            "4294967295 points of 1 channels need 51539607556 bytes", kPointsA },
        FipCase { "AbsurdImageCount", [](std::string& s) { Put<std::uint32_t>(s, kFreeCount, 0x7FFFFFFFu); },
            "2147483647 free images and 1 groups cannot fit", kFreeCount },
        FipCase { "CountsDisagreeWithData", [](std::string& s) { Put<std::uint32_t>(s, kGroupCount, 2); },
            "the file ends inside group 2", kAnyByte },
        FipCase { "TrailingBytes", [](std::string& s) { s += "extra"; }, "5 bytes follow the last group", kAnyByte },
        FipCase { "DamagedPoint", [](std::string& s) { s[kDataA + 1] ^= 0x10; },
            "the points do not match their checksum", kDataA },
        FipCase { "InvalidUtf8Name", [](std::string& s) { s[kNameA + 4] = char(0xC3); },
            "free image 1: the name is not valid UTF-8", kNameA + 4 },
        FipCase { "HugeName", [](std::string& s) { Put<std::uint32_t>(s, kNameA, 70000); },
            "the name length 70000 is above the limit", kNameA }),
    CaseName {});

TEST(FipFormat, FileThatCannotBeOpenedNamesItself)
{
    const std::string path = TempPath("missing.fip").string();
    EXPECT_EQ(ErrorOf([&] { Feld::ImageProject p(path); }).rfind("'" + path + "': cannot be opened", 0), 0u);
    const std::string dir = TempPath("").string();
    EXPECT_EQ(ErrorOf([&] { Feld::ImageProject p(dir); }), "'" + dir + "': is not a regular file");
}

// ---- compensation tables -----------------------------------------------------------------

namespace {

Feld::CompensationTable Curve(int channel, std::size_t n, double lo, double hi)
{
    std::vector<Feld::CompensationPoint> pts;
    std::vector<double> f;
    for (std::size_t i = 0; i < n; ++i) {
        // irregular spacing and values that need every digit to come back
        f.push_back(lo + (hi - lo) * std::pow(double(i) / double(n - 1), 1.3));
        pts.emplace_back(Feld::Percent(100.0 / 3.0 + double(i) * 0.1), Feld::Degrees(-180.0 + double(i) / 7.0));
    }
    return Feld::CompensationTable(std::move(pts), std::move(f), Feld::MHz(lo), Feld::MHz(hi),
        Feld::RFChannel(channel));
}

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

const char* kGoodLut = "FELDLUT 1.0\n"
                       "kind per-channel\n"
                       "channels 4\n"
                       "lower_mhz 40\n"
                       "upper_mhz 160\n"
                       "size 3\n"
                       "\n"
                       "table 1\n"
                       "40 59.5 -21.75 # comment\n"
                       "100 95 0\n"
                       "160 58.5 21.5\n";

} // namespace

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
    for (int missing : { 2, 4, 6 })
        EXPECT_TRUE(imp.RetrieveChannelLUT(Feld::RFChannel(missing)).empty()) << "channel " << missing;
    EXPECT_EQ(int(imp.RetrieveChannelLUT(Feld::RFChannel(3)).Channel()), 3);
    EXPECT_THROW(imp.RetrieveGlobalLUT(), Feld::Error);
}

TEST(LutFormat, GlobalFileRoundTrips)
{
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
    EXPECT_THROW(imp.RetrieveChannelLUT(Feld::RFChannel(1)), Feld::Error);
}

TEST(LutFormat, AFileThatIsNoCompensationTableGivesAnInvalidImporter)
{
    for (const char* text : { "", "\x89" "FIP\r\n\x1a\n", "frequency,amplitude\n1,2\n", "feldlut 1.0\n" }) {
        const fs::path f = WriteLut("notalut.lut", text);
        Feld::CompensationTableImporter imp(f.string());
        EXPECT_FALSE(imp.IsValid()) << text;
        EXPECT_THROW(imp.Size(), Feld::Error);
        EXPECT_THROW(imp.IsGlobal(), Feld::Error);
    }
}

struct LutCase {
    const char* name;
    std::function<std::string(std::string)> change;
    int line;
    const char* fault;
};

class MalformedLut : public ::testing::TestWithParam<LutCase> { };

TEST_P(MalformedLut, IsRefusedSayingWhereAndWhat)
{
    const fs::path f = WriteLut(std::string(GetParam().name) + ".lut", GetParam().change(kGoodLut));
    const std::string what = ErrorOf([&] { Feld::CompensationTableImporter imp(f.string()); });
    const std::string where = "'" + f.string() + "': line " + std::to_string(GetParam().line) + ": ";
    EXPECT_EQ(what.rfind(where, 0), 0u) << what;
    EXPECT_NE(what.find(GetParam().fault), std::string::npos) << what;
}

std::string Replace(std::string s, const std::string& from, const std::string& to)
{
    s.replace(s.find(from), from.size(), to);
    return s;
}

INSTANTIATE_TEST_SUITE_P(Cases, MalformedLut,
    ::testing::Values(
        LutCase { "NewerMajor", [](std::string s) { return Replace(s, "1.0", "2.3"); }, 1,
            "format version 2.3 is newer than this library reads (1.x)" },
        LutCase { "BadVersion", [](std::string s) { return Replace(s, "1.0", "one"); }, 1, "not <major>.<minor>" },
        LutCase { "Truncated", [](std::string s) { return s.substr(0, s.find("160 58.5")); }, 11,
            "table 1 ends after 2 points; the header states 3" },
        LutCase { "MorePointsThanSize", [](std::string s) { return s + "161 1 1\n"; }, 12,
            "table 1 has more than the 3 points" },
        LutCase { "SizeDisagrees", [](std::string s) { return Replace(s, "size 3", "size 4"); }, 12,
            "ends after 3 points; the header states 4" },
        LutCase { "AbsurdSize", [](std::string s) { return Replace(s, "size 3", "size 99999999999"); }, 6,
            "size 99999999999 is outside 0 to 10000000" },
        LutCase { "NotANumber", [](std::string s) { return Replace(s, "100 95 0", "100 9x5 0"); }, 10,
            "amplitude '9x5' is not a number" },
        LutCase { "NaN", [](std::string s) { return Replace(s, "100 95 0", "100 nan 0"); }, 10,
            "amplitude 'nan' is not a number" },
        LutCase { "AmplitudeOutOfRange", [](std::string s) { return Replace(s, "100 95 0", "100 100.5 0"); }, 10,
            "amplitude 100.5 % is outside 0 to 100 %" },
        LutCase { "PhaseOutOfRange", [](std::string s) { return Replace(s, "100 95 0", "100 95 400"); }, 10,
            "phase 400 degrees is outside" },
        LutCase { "FrequencyOutsideRange", [](std::string s) { return Replace(s, "160 58.5", "170 58.5"); }, 11,
            "frequency 170 MHz is outside the file's range 40 to 160 MHz" },
        LutCase { "FrequencyNotRising", [](std::string s) { return Replace(s, "100 95 0", "40 95 0"); }, 10,
            "frequency 40 MHz does not rise" },
        LutCase { "TooFewFields", [](std::string s) { return Replace(s, "100 95 0", "100 95"); }, 10,
            "a point is '<frequency MHz> <amplitude %> <phase degrees>'" },
        LutCase { "ChannelBeyondCount", [](std::string s) { return Replace(s, "table 1", "table 5"); }, 8,
            "channel 5 is outside 1 to 4" },
        LutCase { "ChannelTwice", [](std::string s) { return s + "table 1\n40 1 1\n100 1 1\n160 1 1\n"; }, 12,
            "channel 1 has a table already" },
        LutCase { "MissingKind", [](std::string s) { return Replace(s, "kind per-channel\n", ""); }, 7,
            "the header lacks 'kind'" },
        LutCase { "UnknownKind", [](std::string s) { return Replace(s, "per-channel", "stereo"); }, 2,
            "kind 'stereo' is not 'global' or 'per-channel'" },
        LutCase { "UnknownHeader", [](std::string s) { return Replace(s, "size 3", "size 3\ncolour red"); }, 7,
            "unknown header 'colour'" },
        LutCase { "KeyTwice", [](std::string s) { return Replace(s, "size 3", "size 3\nsize 3"); }, 7,
            "'size' is given twice" },
        LutCase { "RangeReversed", [](std::string s) { return Replace(s, "upper_mhz 160", "upper_mhz 30"); }, 8,
            "upper_mhz 30 is below lower_mhz 40" },
        LutCase { "InvalidUtf8", [](std::string s) { return Replace(s, "# comment", "# caf\xC3("); }, 9,
            "is not valid UTF-8" },
        LutCase { "OverlongLine", [](std::string s) { return Replace(s, "# comment", "# " + std::string(2000, 'x')); },
            9, "longer than 1024 bytes" }),
    CaseName {});

TEST(LutFormat, WriterRefusesInconsistentContent)
{
    Feld::CompensationFileContent c;
    c.global = false;
    c.channels = 4;
    c.lower = Feld::MHz(40.0);
    c.upper = Feld::MHz(160.0);
    c.channel_tables.emplace(1, Curve(1, 10, 40, 160));
    c.channel_tables.emplace(2, Curve(2, 11, 40, 160));
    const fs::path f = TempPath("inconsistent.lut");
    EXPECT_NE(ErrorOf([&] { Feld::WriteCompensationFile(f.string(), c); }).find("the same number of points"),
        std::string::npos);
    EXPECT_FALSE(fs::exists(f));
    c.channel_tables.erase(2);
    c.channel_tables.emplace(5, Curve(5, 10, 40, 160));
    EXPECT_NE(ErrorOf([&] { Feld::WriteCompensationFile(f.string(), c); }).find("channel 5 is outside 1 to 4"),
        std::string::npos);
}

// ---- reading joins the journal, the fault rules and the device ----------------------------

class FilesOnTheDevice : public SimTest {
protected:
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
    EXPECT_EQ(Feld::Sim::JournalCalls(),
        (std::vector<std::string> { "ImageProject(\"" + fip.string() + "\")",
            "CompensationTableImporter(\"" + lut.string() + "\")", "CompensationTableImporter.RetrieveChannelLUT(3)" }));

    Feld::Sim::FaultRule r;
    r.op = "CompensationTableImporter.RetrieveChannelLUT";
    r.channel = 3;
    r.text = "channel 3 unreadable";
    Feld::Sim::AddFault(r);
    EXPECT_NO_THROW(imp.RetrieveChannelLUT(Feld::RFChannel(1)));
    EXPECT_EQ(ErrorOf([&] { imp.RetrieveChannelLUT(Feld::RFChannel(3)); }), "channel 3 unreadable");

    Feld::Sim::ClearFaults();
    r = {};
    r.op = "ImageGroup.at";
    r.name = "twin";
    r.occurrence = 2;
    Feld::Sim::AddFault(r);
    const auto& g = p.ImageGroupContainer()[0];
    EXPECT_NO_THROW(g[0]);
    EXPECT_THROW(g[1], Feld::Error);

    Feld::Sim::ClearFaults();
    r = {};
    r.op = "ImageProject";
    r.text = "disk gone";
    Feld::Sim::AddFault(r);
    EXPECT_EQ(ErrorOf([&] { Feld::ImageProject again(fip.string()); }), "disk gone");
}

TEST_F(FilesOnTheDevice, ImagesReadFromAFileDownloadByTheirSize)
{
    const fs::path fip = TempPath("download.fip");
    SampleProject().Save(fip.string());
    const Feld::ImageProject p(fip.string());
    const Feld::Image& img = p.FreeImageContainer()[0];
    const auto entry = DownloadEntry(img);
    EXPECT_EQ(entry.Name(), "p");
    EXPECT_EQ(entry.NPts(), img.size());
    EXPECT_EQ(entry.Size(), img.ByteSize());
    EXPECT_EQ(Sim0().ImageMemoryUsed(), img.ByteSize());
}
