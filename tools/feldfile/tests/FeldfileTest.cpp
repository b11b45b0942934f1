// SPDX-License-Identifier: GPL-3.0-or-later
// feldfile as a user runs it: check on the sample files and on every malformed input of the
// format tests, the files make-project and make-lut write, and its command line.

#include "MalformedInputs.h"
#include "SaveTargets.h"
#include "SimTestSupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>

// Runs the feldfile executable as a child process and compares its exit status, standard output
// and standard error with what each case expects. Every test goes through Feldfile(), which
// returns a Result. Several tests also open the same file in this process with the Feld library,
// taking its error text or its contents as the yardstick for what the tool printed or wrote. Files
// live in the one directory behind Scratch(), where each test or case picks its own names. The two
// capture files there are shared by all runs, so runs within one process must follow one another
// and never overlap.
extern char** environ;

using namespace FeldTest;
namespace fs = std::filesystem;

namespace {

// One directory per test process, removed when the process ends.
struct ScratchDir {
    // The process id in the name keeps test processes that run side by side, as under a parallel
    // test runner, out of each other's files.
    fs::path path = fs::temp_directory_path() / ("feldfile-test-" + std::to_string(::getpid()));
    ScratchDir() { fs::create_directories(path); }
    ~ScratchDir()
    {
        // With the error_code overload a failed removal is ignored; the throwing one would end the
        // process, as a destructor must not let an exception out.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

fs::path Scratch(const std::string& name)
{
    // Built on the first call and destroyed at normal process exit, so files stay in place from
    // one test to the next. A test that needs a file to be absent or fresh has to see to that
    // itself.
    static const ScratchDir dir;
    return dir.path / name;
}

// Binary mode keeps every byte as it is, which the byte-for-byte comparisons need. A file that
// cannot be opened gives an empty string, not an error.
std::string ReadBytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const fs::path& p, const std::string& bytes)
{
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // bytes are in the file before the caller starts feldfile on it.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

struct Result {
    // Stays -1 when the program could not be started. No real run gives that value, so a
    // comparison with an expected exit status then fails too.
    int status = -1;
    std::string out;
    std::string err;
};

// Runs feldfile with `args`, its output captured in files rather than pipes so that a large
// output can never block it.
Result Feldfile(const std::vector<std::string>& args, const fs::path& out_to = {})
{
    // With `out_to` set, standard output goes to that path and Result::out stays empty; LostOutput
    // uses this to pass a device node that must not be read back.
    const fs::path out = out_to.empty() ? Scratch("stdout") : out_to, err = Scratch("stderr");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // O_TRUNC drops what the previous run left in the shared capture file; without it a shorter
    // output would be followed by the tail of a longer one.
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // argv holds pointers into FELDFILE_EXE and the strings of `args`, not copies. Both outlive
    // the spawn call; the casts are there because posix_spawn takes char* even though it does not
    // change the strings.
    std::vector<char*> argv { const_cast<char*>(FELDFILE_EXE) };
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    // The argument list has to end with a null pointer; that is how posix_spawn finds its length.
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns the error number itself instead of setting errno, hence
    // strerror(spawned) below. The child gets this process's environment unchanged.
    const int spawned = posix_spawn(&pid, FELDFILE_EXE, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    Result r;
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << FELDFILE_EXE << ": " << std::strerror(spawned);
        return r;
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    // A run ended by a signal is reported the way a shell does it: signal 11 gives 139. A crash
    // can therefore not pass for the exit statuses 0, 1 or 2 that the tests expect.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    if (out_to.empty())
        r.out = ReadBytes(out);
    r.err = ReadBytes(err);
    return r;
}

// Gives the message of the Feld::Error that `f` throws. If nothing is thrown, the placeholder text
// lets the caller's search for the expected fault fail with a readable message. Exceptions of
// other types pass through and are reported by the test framework.
std::string ErrorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Feld::Error& e) {
        return e.what();
    }
    return "(no error)";
}

std::string Example(const std::string& file) { return (fs::path(ARDLEY_EXAMPLES_DIR) / file).string(); }

} // namespace

// ---- check on good files --------------------------------------------------------------------

struct SummaryCase {
    const char* name;
    const char* file;
    std::vector<std::string> lines; // whole lines the summary must hold
};

class SampleFile : public ::testing::TestWithParam<SummaryCase> { };

// Each expected line is searched with a newline on both sides, so only whole lines count: 'tables:
// 1, 3' is not found in 'tables: 1, 3, 4'. The newline put before the output lets the very first
// line match as well.
TEST_P(SampleFile, PassesCheckWithItsSummary)
{
    const Result r = Feldfile({ "check", Example(GetParam().file) });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const auto& line : GetParam().lines)
        EXPECT_NE(("\n" + r.out).find("\n" + line + "\n"), std::string::npos) << "missing: " << line << "\n" << r.out;
}

// The demo project's figures hang together: 2 free images and 2 in each of 2 groups make 6. The
// four images listed hold 2000 + 1600 + 1600 + 720 = 5920 of the 8920 points; the other two images
// account for the remaining 3000. A change to a sample file needs its lines here changed too.
INSTANTIATE_TEST_SUITE_P(Examples, SampleFile,
    ::testing::Values(SummaryCase { "DemoProject", "demo-project.fip",
                          { "image project: 2 free images, 2 groups; 6 images and 8920 points in all", "free images: 2",
                              "  1 'Chirp up': 2000 points, 4 channels, clock 250000 Hz, divide not set",
                              "group 1 'Raster scans': 2 images",
                              "  1 'Line 16 spots': 1600 points, 4 channels, clock not set, divide 4",
                              "  2 'Column 16 spots': 1600 points, 4 channels, clock not set, divide not set",
                              "group 2 'Tones': 2 images",
                              "  1 'Two-tone 80/81 MHz': 720 points, 4 channels, clock 1000000 Hz, divide not set" } },
        SummaryCase { "Global", "global.lut",
            { "compensation tables: global, 4 channels, 20 to 200 MHz, 181 points per table",
                "description: Global table for all channels, 20 to 200 MHz", "tables: global" } },
        SummaryCase { "ChannelsOneAndThree", "ch1-ch3.lut",
            { "compensation tables: per-channel, 4 channels, 40 to 160 MHz, 121 points per table", "tables: 1, 3" } },
        SummaryCase { "FourChannels", "four-channel.lut",
            { "compensation tables: per-channel, 4 channels, 50 to 150 MHz, 201 points per table",
                "tables: 1, 2, 3, 4" } }),
    CaseName {});

// Walks the examples directory itself, so a newly added .fip or .lut sample is covered without
// touching this test. Subdirectories are not entered.
TEST(SampleFiles, EverySampleFilePassesCheck)
{
    std::set<std::string> checked;
    for (const auto& e : fs::directory_iterator(ARDLEY_EXAMPLES_DIR)) {
        const std::string ext = e.path().extension().string();
        if (ext != ".fip" && ext != ".lut")
            continue;
        const Result r = Feldfile({ "check", e.path().string() });
        EXPECT_EQ(r.status, 0) << e.path() << ": " << r.err;
        EXPECT_FALSE(r.out.empty()) << e.path();
        checked.insert(e.path().filename().string());
    }
    // Without this the test would pass on a directory that holds no samples, since the loop would
    // then check nothing.
    EXPECT_TRUE(checked.count("demo-project.fip") && checked.count("global.lut")) << "examples not found";
}

TEST(SampleFiles, AnyOtherNameIsReadByItsContent)
{
    for (const auto& [sample, copy, first_line] : {
             std::tuple { "demo-project.fip", "demo.bin", "image project: 2 free images" },
             std::tuple { "global.lut", "global.txt", "compensation tables: global" },
         }) {
        // Overwriting matters when the test is repeated within one process: the scratch directory
        // still holds the first copy, and a plain copy_file would throw.
        fs::copy_file(Example(sample), Scratch(copy), fs::copy_options::overwrite_existing);
        const Result r = Feldfile({ "check", Scratch(copy).string() });
        EXPECT_EQ(r.status, 0) << copy << ": " << r.err;
        // rfind with start position 0 can match only at the beginning, so this asks whether the
        // output starts with `first_line`.
        EXPECT_EQ(r.out.rfind(first_line, 0), 0u) << r.out;
    }
}

// ---- check on malformed files: the reader's own error, exit status 1 -------------------------

class MalformedFipFile : public ::testing::TestWithParam<FipCase> { };

// Damages the bytes of a good project, then reads the file twice: once with the library in this
// process, once with the tool. The library's message, between 'feldfile: ' and a newline, must be
// the whole of standard error, so a change of wording in the library needs no change here.
TEST_P(MalformedFipFile, FailsCheckWithTheReadersError)
{
    std::string bytes = SmallProjectBytes(Scratch("small.fip"));
    GetParam().damage(bytes);
    const fs::path f = Scratch(std::string(GetParam().name) + ".fip");
    WriteBytes(f, bytes);
    const std::string error = ErrorOf([&] { Feld::ImageProject p(f.string()); });
    // Checks first that the reader stumbled over the fault this case is about. Otherwise a file
    // that fails for some unrelated reason would still pass, since both messages would agree.
    ASSERT_NE(error.find(GetParam().fault), std::string::npos) << error;

    const Result r = Feldfile({ "check", f.string() });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "feldfile: " + error + "\n");
}

INSTANTIATE_TEST_SUITE_P(FormatCases, MalformedFipFile, ::testing::ValuesIn(MalformedFipCases()), CaseName {});

class MalformedLutFile : public ::testing::TestWithParam<LutCase> { };

// The same comparison for tables: `change` turns the good text into the malformed one, and the
// importer's message must name the line at fault.
TEST_P(MalformedLutFile, FailsCheckWithTheReadersError)
{
    const fs::path f = Scratch(std::string(GetParam().name) + ".lut");
    WriteBytes(f, GetParam().change(kGoodLut));
    const std::string error = ErrorOf([&] { Feld::CompensationTableImporter imp(f.string()); });
    ASSERT_NE(error.find("': line " + std::to_string(GetParam().line) + ": "), std::string::npos) << error;

    const Result r = Feldfile({ "check", f.string() });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "feldfile: " + error + "\n");
}

INSTANTIATE_TEST_SUITE_P(FormatCases, MalformedLutFile, ::testing::ValuesIn(MalformedLutCases()), CaseName {});

struct UnreadableCase {
    const char* name;
    const char* file;
    // An empty string and no value are different cases: the first makes a file of zero bytes, the
    // second leaves the path without a file.
    std::optional<std::string> content; // none: the file does not exist
    const char* fault;
};

class UnreadableFile : public ::testing::TestWithParam<UnreadableCase> { };

TEST_P(UnreadableFile, FailsCheckSayingWhy)
{
    const fs::path f = Scratch(GetParam().file);
    // Clears away a file from an earlier run in this process, so that a case without content
    // really meets a missing file. Removing a path that does not exist is no error.
    fs::remove(f);
    if (GetParam().content)
        WriteBytes(f, *GetParam().content);
    const Result r = Feldfile({ "check", f.string() });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Only the beginning of the message is compared; the tool may add more after the fault, such
    // as the system's reason.
    EXPECT_EQ(r.err.rfind("feldfile: '" + f.string() + "': " + GetParam().fault, 0), 0u) << r.err;
}

// The ending decides before the content does: project bytes named .lut are refused as a table, and
// only other names get the 'neither' message. Those bytes are given with an explicit length of 10
// because they end in a zero byte, which a plain C string would lose. The literal is split after
// \x89 because the F that follows would be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(Cases, UnreadableFile,
    ::testing::Values(
        // the importer of a file without the signature is not valid
        UnreadableCase { "EmptyLut", "empty.lut", "", "not a compensation table file" },
        UnreadableCase { "ProjectNamedLut", "project.lut",
            std::string("\x89"
                        "FIP\r\n\x1a\n\x01\x00",
                10),
            "not a compensation table file" },
        UnreadableCase { "CsvNamedLut", "table.lut", "frequency,amplitude\n1,2\n", "not a compensation table file" },
        UnreadableCase { "NeitherKind", "notes.txt", "FIP or LUT?\n",
            "neither an image project (.fip) nor a compensation table (.lut) file" },
        UnreadableCase {
            "EmptyOtherName", "empty.dat", "", "neither an image project (.fip) nor a compensation table (.lut) file" },
        UnreadableCase { "MissingProject", "missing.fip", std::nullopt, "cannot be opened" },
        UnreadableCase { "MissingLut", "missing.lut", std::nullopt, "cannot be opened" },
        UnreadableCase { "MissingOtherName", "missing.dat", std::nullopt, "cannot be opened" }),
    CaseName {});

class SpecialFile : public ::testing::TestWithParam<SpecialFileCase> { };

// Named either kind or neither: the kind is never sniffed from something that is no regular file.
TEST_P(SpecialFile, FailsCheckWithoutWaitingOnIt)
{
    for (const char* ext : { ".fip", ".lut", ".dat" }) {
        // The tool gets the path that make() returns, which need not be the one asked for, and the
        // message must quote that same path. Should feldfile wait on the file, the test would
        // hang, as Feldfile() sets no time limit.
        const std::string path = GetParam().make(Scratch(std::string(GetParam().name) + ext));
        const Result r = Feldfile({ "check", path });
        EXPECT_EQ(r.status, 1) << ext;
        EXPECT_EQ(r.out, "") << ext;
        EXPECT_EQ(r.err, "feldfile: '" + path + "': is not a regular file\n") << ext;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SpecialFile, ::testing::ValuesIn(SpecialFileCases()), CaseName {});

// ---- make-project and make-lut ---------------------------------------------------------------

struct ProjectCase {
    const char* name;
    // `points` is the count in each image, not the total; 5 images of 3 points make the 15 that
    // check reports.
    std::size_t images, points;
    int channels;
    std::size_t groups;
};

class MadeProject : public ::testing::TestWithParam<ProjectCase> { };

// Checks a made file from three sides: the byte count in the 'wrote' line against the file system,
// the totals that check prints, and the contents as the library reads them. The options are passed
// in both spellings, '--name value' and '--name=value'.
TEST_P(MadeProject, PassesCheckWithTheAskedSizes)
{
    const auto& c = GetParam();
    const fs::path f = Scratch(std::string(c.name) + ".fip");
    const Result made
        = Feldfile({ "make-project", "--images", std::to_string(c.images), "--points", std::to_string(c.points),
            "--channels=" + std::to_string(c.channels), "--groups", std::to_string(c.groups), f.string() });
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.out, "wrote '" + f.string() + "': " + std::to_string(fs::file_size(f)) + " bytes\n");

    const Result checked = Feldfile({ "check", f.string() });
    EXPECT_EQ(checked.status, 0) << checked.err;
    // The wording follows the count, so the expected text must as well: OnePoint gives '1 image
    // and 1 point in all', NoImages '0 images and 0 points in all'.
    EXPECT_NE(
        checked.out.find(std::to_string(c.images) + (c.images == 1 ? " image and " : " images and ")
            + std::to_string(c.images * c.points) + (c.images * c.points == 1 ? " point" : " points") + " in all\n"),
        std::string::npos)
        << checked.out;

    const Feld::ImageProject p(f.string());
    // Pointers into the containers of `p`, which stays alive and unchanged until the end of the
    // test. Free images and grouped ones are gathered here so that both go through the same size
    // checks.
    std::vector<const Feld::Image*> images;
    for (std::size_t i = 0; i < p.FreeImageContainer().size(); ++i)
        images.push_back(&p.FreeImageContainer()[i]);
    const auto& groups = p.ImageGroupContainer();
    // Has to stop the test on a mismatch: the loop below divides by c.groups, and this equality is
    // what keeps it from running when c.groups is 0.
    ASSERT_EQ(groups.size(), c.groups);
    for (std::size_t g = 0; g < groups.size(); ++g) {
        // dealt out in turn: group sizes differ by one at most
        EXPECT_EQ(groups[g].size(), c.images / c.groups + (g < c.images % c.groups ? 1 : 0)) << "group " << g + 1;
        for (std::size_t i = 0; i < groups[g].size(); ++i)
            images.push_back(&groups[g][i]);
    }
    // When groups exist, their expected sizes already add up to c.images, so this also shows that
    // no image was left free. For 5 images in 2 groups those sizes are 3 and 2; for 1 image in 3
    // groups they are 1, 0 and 0.
    ASSERT_EQ(images.size(), c.images);
    for (const Feld::Image* img : images) {
        EXPECT_EQ(img->size(), c.points) << img->Name();
        EXPECT_EQ(img->Channels(), c.channels) << img->Name();
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, MadeProject,
    ::testing::Values(ProjectCase { "OneImage", 1, 1000, 4, 0 }, ProjectCase { "DealtOverGroups", 5, 3, 1, 2 },
        ProjectCase { "SixteenChannelsNoPoints", 3, 0, 16, 0 }, ProjectCase { "NoImages", 0, 10, 4, 0 },
        ProjectCase { "MoreGroupsThanImages", 1, 2, 2, 3 }, ProjectCase { "OnePoint", 1, 1, 1, 0 }),
    CaseName {});

// The output may depend on the options alone: anything taken from the clock, from chance or from
// the file's name would make the two files differ.
TEST(MadeProject, SameOptionsGiveTheSameFile)
{
    const std::vector<std::string> opts { "--images", "3", "--points", "50", "--groups", "2" };
    for (const char* name : { "a.fip", "b.fip" }) {
        auto args = opts;
        args.insert(args.begin(), "make-project");
        args.push_back(Scratch(name).string());
        ASSERT_EQ(Feldfile(args).status, 0);
    }
    EXPECT_EQ(ReadBytes(Scratch("a.fip")), ReadBytes(Scratch("b.fip")));
}

struct LutShapeCase {
    const char* name;
    std::vector<std::string> options;
    bool global;
    int channels;
    int points;
    double lower, upper;
    std::set<int> tables; // channels with a table (per-channel files)
    const char* tables_line;
};

class MadeLut : public ::testing::TestWithParam<LutShapeCase> { };

// Confirms the shape of a made table twice: through the 'tables:' line that check prints, and
// through the importer, which also gives the range and the size of each table.
TEST_P(MadeLut, PassesCheckWithTheAskedSizes)
{
    const auto& c = GetParam();
    const fs::path f = Scratch(std::string(c.name) + ".lut");
    std::vector<std::string> args { "make-lut" };
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(f.string());
    const Result made = Feldfile(args);
    ASSERT_EQ(made.status, 0) << made.err;

    const Result checked = Feldfile({ "check", f.string() });
    EXPECT_EQ(checked.status, 0) << checked.err;
    EXPECT_NE(checked.out.find(std::string("\n") + c.tables_line + "\n"), std::string::npos) << checked.out;

    const Feld::CompensationTableImporter imp(f.string());
    ASSERT_TRUE(imp.IsValid());
    EXPECT_EQ(imp.IsGlobal(), c.global);
    EXPECT_EQ(imp.Channels(), c.channels);
    EXPECT_EQ(imp.Size(), c.points);
    // Compared for exact equality. The limits used in the cases, such as 80.5 and 999.5, have
    // exact binary forms, so writing them as text and reading them back need not round; a limit
    // like 0.1 would be a less certain choice.
    EXPECT_EQ(double(imp.LowerFrequency()), c.lower);
    EXPECT_EQ(double(imp.UpperFrequency()), c.upper);
    if (c.global) {
        EXPECT_EQ(imp.RetrieveGlobalLUT().size(), std::size_t(c.points));
        // A global file has one table for all channels, so there are no per-channel tables to look
        // at.
        return;
    }
    // Channels count from 1. One without a table must come back empty, not as an error: in
    // SomeOfSixteen only channels 2 and 16 hold a point, and the other fourteen have size 0.
    for (int ch = 1; ch <= c.channels; ++ch)
        EXPECT_EQ(imp.RetrieveChannelLUT(Feld::RFChannel(ch)).size(), c.tables.count(ch) ? std::size_t(c.points) : 0u)
            << "channel " << ch;
}

// Defaults passes no options and so pins the tool's defaults: 4 channels, 101 points, 20 to 200
// MHz, a table for every channel. SomeOfSixteen gives its tables as '16,2' and expects them listed
// in rising order. It also shows that equal limits are accepted for a single point, while
// PointsThatCannotRise below has them refused with the default point count.
INSTANTIATE_TEST_SUITE_P(Shapes, MadeLut,
    ::testing::Values(LutShapeCase { "Defaults", {}, false, 4, 101, 20, 200, { 1, 2, 3, 4 }, "tables: 1, 2, 3, 4" },
        LutShapeCase { "GlobalWithoutChannels",
            { "--kind", "global", "--channels", "0", "--points", "2", "--lower", "80", "--upper", "80.5" }, true, 0, 2,
            80, 80.5, {}, "tables: global" },
        LutShapeCase { "SomeOfSixteen",
            { "--channels", "16", "--tables", "16,2", "--points", "1", "--lower=100", "--upper=100", "--description",
                "two of sixteen" },
            false, 16, 1, 100, 100, { 2, 16 }, "tables: 2, 16" },
        LutShapeCase { "ManyPoints", { "--channels", "1", "--points", "100000", "--lower", "0.5", "--upper", "999.5" },
            false, 1, 100000, 0.5, 999.5, { 1 }, "tables: 1" },
        LutShapeCase { "NoPoints", { "--points", "0", "--channels", "2" }, false, 2, 0, 20, 200, {},
            "tables: none hold points (size 0)" }),
    CaseName {});

// ---- the command line --------------------------------------------------------------------------

struct UsageCase {
    const char* name;
    std::vector<std::string> args; // "FILE" stands for a file in the scratch directory
    int status;
    const char* fault;
};

class CommandLine : public ::testing::TestWithParam<UsageCase> { };

// A refusal must leave standard output empty, name its fault on standard error, and create nothing
// at the target. The target's name comes from the case's, so no other case can have made that
// file.
TEST_P(CommandLine, IsRefusedWithoutWritingAFile)
{
    const fs::path f = Scratch(std::string(GetParam().name) + ".out");
    std::vector<std::string> args = GetParam().args;
    // Only an argument that is exactly 'FILE' is replaced; 'other.fip' in TwoFiles goes through as
    // it stands.
    for (auto& a : args)
        if (a == "FILE")
            a = f.string();
    const Result r = Feldfile(args);
    EXPECT_EQ(r.status, GetParam().status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("feldfile: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(GetParam().fault), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(f));
}

// Several cases sit just past a limit: 17 and 0 channels for a range of 1 to 16, 1000001 points
// for a maximum of 1000000. The description of 1013 bytes is itself shorter than 1024; it is
// refused because the limit applies to the whole line of the file, of which the description is
// only a part.
INSTANTIATE_TEST_SUITE_P(Cases, CommandLine,
    ::testing::Values(
        // not understood: exit status 2
        UsageCase { "NoCommand", {}, 2, "no command given" },
        UsageCase { "UnknownCommand", { "frobnicate", "FILE" }, 2, "unknown command 'frobnicate'" },
        UsageCase { "CheckWithoutFile", { "check" }, 2, "no FILE given" },
        UsageCase { "TwoFiles", { "check", "FILE", "other.fip" }, 2, "one FILE only" },
        UsageCase { "UnknownOption", { "make-project", "--colour", "red", "FILE" }, 2, "unknown option '--colour'" },
        UsageCase {
            "OptionOfTheOtherCommand", { "make-project", "--kind", "global", "FILE" }, 2, "unknown option '--kind'" },
        UsageCase { "OptionWithoutValue", { "make-project", "FILE", "--points" }, 2, "'--points' needs a value" },
        UsageCase { "NotANumber", { "make-project", "--points", "many", "FILE" }, 2,
            "--points takes a whole number, not 'many'" },
        UsageCase {
            "NegativeCount", { "make-project", "--images=-1", "FILE" }, 2, "--images takes a whole number, not '-1'" },
        UsageCase { "NumberWithJunk", { "make-lut", "--lower", "20MHz", "FILE" }, 2, "--lower takes a number" },
        UsageCase { "BadKind", { "make-lut", "--kind", "stereo", "FILE" }, 2, "--kind is 'global' or 'per-channel'" },
        UsageCase { "BadTableList", { "make-lut", "--tables", "1,,3", "FILE" }, 2, "--tables takes channel numbers" },
        UsageCase { "TablesOfAGlobalFile", { "make-lut", "--kind", "global", "--tables", "1", "FILE" }, 2,
            "--tables is for per-channel files" },
        // understood, but no such file can be made: exit status 1
        UsageCase { "TooManyChannels", { "make-project", "--channels", "17", "FILE" }, 1, "channels must be 1 to 16" },
        UsageCase { "NoChannels", { "make-project", "--channels", "0", "FILE" }, 1, "channels must be 1 to 16" },
        UsageCase { "ClockOutOfRange", { "make-project", "--clock", "2e10", "FILE" }, 1,
            "the clock rate must be 0 to 1e10 Hz" },
        UsageCase { "RangeReversed", { "make-lut", "--lower", "300", "--upper", "200", "FILE" }, 1,
            "the range 300 to 200 MHz" },
        UsageCase { "PointsThatCannotRise", { "make-lut", "--lower", "100", "--upper", "100", "FILE" }, 1, "rise" },
        UsageCase { "TableBeyondChannels", { "make-lut", "--channels", "2", "--tables", "3", "FILE" }, 1,
            "table channels must be 1 to the channel count" },
        UsageCase { "TooManyTablePoints", { "make-lut", "--points", "1000001", "FILE" }, 1,
            "a table holds at most 1000000 points" },
        UsageCase { "DescriptionBeyondALine", { "make-lut", "--description", std::string(1013, 'd'), "FILE" }, 1,
            "a line holds at most 1024 bytes" },
        UsageCase { "DescriptionOfTwoLines", { "make-lut", "--description", "one\ntwo", "FILE" }, 1,
            "the description must be one line" }),
    CaseName {});

TEST(Help, DescribesEveryCommandAndOption)
{
    // Help is asked for on its own and after a command, in the long and the short form. Both must
    // print the full text, with the options of every command, and exit with 0 although no FILE is
    // given.
    for (const auto& args : { std::vector<std::string> { "--help" }, { "make-lut", "-h" } }) {
        const Result r = Feldfile(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        for (const char* word : { "check FILE", "make-project [OPTIONS] FILE", "make-lut [OPTIONS] FILE", "--images",
                 "--points", "--channels", "--groups", "--clock", "--kind", "--lower", "--upper", "--tables",
                 "--description", "Exit status" })
            EXPECT_NE(r.out.find(word), std::string::npos) << word;
    }
}

TEST(Version, NamesTheToolAndTheProjectVersion)
{
    // Also asked after 'check', where the missing FILE would otherwise be a usage error with
    // status 2.
    for (const auto& args : { std::vector<std::string> { "--version" }, { "check", "--version" } }) {
        const Result r = Feldfile(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // The first line is what help2man reads: name and version.
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "feldfile (Ardley Controller) " ARDLEY_PROJECT_VERSION);
        EXPECT_NE(r.out.find("GPL-3.0-or-later"), std::string::npos);
    }
}

// ---- where a file is written ----------------------------------------------------------------

struct WriteCommand {
    const char* name;
    std::vector<std::string> args; // the file comes last
};

class MadeFileTarget : public ::testing::TestWithParam<std::tuple<WriteCommand, SaveCase>> { };

// Runs a writing command against a target that SaveScene has prepared, then lets the scene judge
// the result. The outcome is boiled down to one string: empty for a run that exits with 0 and says
// what it wrote, otherwise the tool's message with remarks on anything else that was wrong. Each
// text that check() returns becomes a failure of its own.
TEST_P(MadeFileTarget, ReplacesOnlyARegularFileAndFailsWithStatusOne)
{
    const auto& [command, c] = GetParam();
    // Command and case are both part of the path, so no two combinations share a scene.
    const SaveScene scene(Scratch(std::string("save-") + command.name + "-" + c.name), c.setup);
    if (!scene.skipped().empty())
        GTEST_SKIP() << scene.skipped();
    std::vector<std::string> args = command.args;
    args.push_back(scene.target());
    const Result r = Feldfile(args);
    std::string error;
    if (r.status != 0) {
        error = r.err;
        // An exit status other than 1, such as 139 after a crash, is added to the text so that it
        // shows up in what check() receives.
        if (r.status != 1)
            error += " [exit status " + std::to_string(r.status) + ", not 1]";
        if (r.out.find("wrote") != std::string::npos)
            error += " [says it wrote the file]";
    } else if (r.out.find("wrote '" + scene.target() + "'") == std::string::npos) {
        error = "no 'wrote' line: " + r.out;
    }
    for (const std::string& wrong : scene.check(error))
        ADD_FAILURE() << wrong;
}

// Every command is paired with every save case, giving names such as 'MakeProject_' followed by
// the case's name. The parts are joined by an underscore because the test framework does not allow
// a hyphen in a test name.
INSTANTIATE_TEST_SUITE_P(Commands, MadeFileTarget,
    ::testing::Combine(::testing::Values(WriteCommand { "MakeProject", { "make-project", "--images", "3" } },
                           WriteCommand { "MakeLut", { "make-lut", "--points", "200" } }),
        ::testing::ValuesIn(SaveCases())),
    [](const auto& info) { return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name; });

// ---- standard output that cannot be written --------------------------------------------------

struct OutputCase {
    const char* name;
    std::vector<std::string> args;
};

class LostOutput : public ::testing::TestWithParam<OutputCase> { };

// Output that is lost must not end in success, even when the command's real work is done: in
// WroteLine the project goes to an ordinary scratch file, and only the 'wrote' line has nowhere to
// go.
TEST_P(LostOutput, ExitsOneSayingSo)
{
    // A private device node with the numbers of the "full" device: every write to it fails.
    const fs::path full = Scratch("full-device");
    // The cases share this path, and mknod fails if something is already there, so the node of the
    // case before has to go first.
    fs::remove(full);
    // Making a device node normally takes privileges an ordinary user lacks; the test is then
    // skipped, not failed.
    if (::mknod(full.c_str(), S_IFCHR | 0600, makedev(1, 7)) != 0)
        GTEST_SKIP() << "cannot make a device node here (" << std::strerror(errno) << ")";
    std::vector<std::string> args = GetParam().args;
    for (auto& a : args)
        if (a == "OUT")
            a = Scratch("lost-output.fip").string();
    const Result r = Feldfile(args, full);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("feldfile: cannot write to standard output (No space left on device)"), std::string::npos)
        << r.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, LostOutput,
    ::testing::Values(OutputCase { "Check", { "check", Example("demo-project.fip") } },
        OutputCase { "Help", { "--help" } }, OutputCase { "Version", { "--version" } },
        OutputCase { "WroteLine", { "make-project", "OUT" } }),
    CaseName {});
