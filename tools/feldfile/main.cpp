// SPDX-License-Identifier: GPL-3.0-or-later
// feldfile: checks image project (.fip) and compensation table (.lut) files, and writes
// synthetic ones of chosen sizes. See `feldfile --help`.

#include "Summary.h"
#include "Synthetic.h"

#include "feld/Error.h"

#include "ardley_version.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Turns a command line into one call of Summarise, MakeProject or MakeLut. run picks the command,
// whose function has parse split the arguments into a file and option texts, converts those texts
// to numbers and does the work. Problems travel up as exceptions to run, which prints them to
// standard error and chooses the exit status. main then checks that standard output was really
// written, which has to be the last step because it closes the stream.
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// Printed as it stands. The defaults named here come from the member initialisers of ProjectShape
// and LutShape, so a change there needs the same change in this text.
constexpr std::string_view kHelp = R"(Usage:
  feldfile check FILE
  feldfile make-project [OPTIONS] FILE
  feldfile make-lut [OPTIONS] FILE
  feldfile --help
  feldfile --version

check FILE
  Reads an image project (.fip) or a compensation table file (.lut) and prints what it
  holds: for a project its free images and groups, each image with its point count,
  channels, clock rate and external clock divide; for a compensation table file its kind,
  channels, frequency range, points per table and the tables present. The extension tells
  which kind of file it is; for any other name the file's first bytes tell. When the
  file cannot be read, is malformed or is neither kind, the reader's error goes to standard
  error and the exit status is 1.

make-project [OPTIONS] FILE
  Writes an image project of synthetic images ("Image 1", ...); every channel of an image
  sweeps its frequency across the image's points. The same options give the same file.
    --images N      images in the project (default 1)
    --points N      points per image (default 1000)
    --channels N    RF channels per point, 1 to 16 (default 4)
    --groups N      deal the images out over N groups ("Group 1", ...);
                    0 keeps them all free images (default 0)
    --clock HZ      clock rate stored with every image, 0 for none (default 100000)
  A point takes 4 x (2 x channels + 1) bytes.

make-lut [OPTIONS] FILE
  Writes a compensation table file of synthetic tables, points spread evenly over the range.
    --kind KIND     global or per-channel (default per-channel)
    --channels N    channel count the file states, 1 to 16; a global file may state 0,
                    which leaves it out (default 4)
    --points N      points in every table, at most 1000000 (default 101)
    --lower MHZ     lower end of the range the tables cover (default 20)
    --upper MHZ     upper end (default 200)
    --tables LIST   per-channel files: the channels that get a table, as 1,3
                    (default every channel)
    --description TEXT
                    one line of text kept in the file

Options take their value as the next argument or after '=' (--points=5000).

Exit status: 0 on success; 1 when a file cannot be read, is malformed or cannot be
written, or the options ask for content the format cannot hold; 2 for a command line
that cannot be understood.
)";

// Does not derive from std::exception, so the two handlers in run cannot take each other's errors:
// this one leads to status 2, the other to status 1.
struct UsageError {
    std::string what;
};

struct CommandLine {
    std::string file;
    // Holds names without the dashes and values as unparsed text. An option that was not given has
    // no entry, which is how the readers below know to use the fallback.
    std::map<std::string, std::string> options;
};

// Options of one command: `allowed` names them without the leading "--".
CommandLine parse(const std::vector<std::string_view>& args, const std::vector<std::string_view>& allowed)
{
    CommandLine cl;
    bool have_file = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        // Only a double dash marks an option; an argument such as "-x" is taken as the file name.
        // A file whose name starts with two dashes can be given as "./--name".
        if (a.starts_with("--")) {
            const std::size_t eq = a.find('=');
            // For "--points=5000" the '=' is at 8, so the name is the 6 characters from position
            // 2. The first two characters are dashes, so eq is never below 2 and the subtraction
            // cannot wrap.
            const std::string name(a.substr(2, eq == std::string_view::npos ? std::string_view::npos : eq - 2));
            if (std::find(allowed.begin(), allowed.end(), name) == allowed.end())
                throw UsageError { "unknown option '--" + name + "'" };
            std::string value;
            // Text after '=' may be empty, and further '=' signs belong to the value. The next
            // argument is taken whatever it looks like, so "--lower -5" reaches the number parser
            // as -5; the index moves on so that it is not read again as a file.
            if (eq != std::string_view::npos)
                value = a.substr(eq + 1);
            else if (i + 1 < args.size())
                value = args[++i];
            else
                throw UsageError { "option '--" + name + "' needs a value" };
            // Assignment lets a repeated option replace the earlier value: the last one counts.
            cl.options[name] = value;
        } else if (!have_file) {
            cl.file = a;
            have_file = true;
        } else {
            throw UsageError { "one FILE only, but '" + std::string(a) + "' follows '" + cl.file + "'" };
        }
    }
    if (!have_file)
        throw UsageError { "no FILE given" };
    return cl;
}

std::uint64_t count(const CommandLine& cl, const std::string& name, std::uint64_t fallback)
{
    const auto it = cl.options.find(name);
    if (it == cl.options.end())
        return fallback;
    const std::string& s = it->second;
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Both tests are needed. The error code catches empty text, a sign, and values beyond 64 bits,
    // while the end pointer catches leftovers: "5k" parses as 5 but stops before the k.
    if (ec != std::errc() || end != s.data() + s.size())
        throw UsageError { "--" + name + " takes a whole number, not '" + s + "'" };
    return v;
}

double real(const CommandLine& cl, const std::string& name, double fallback)
{
    const auto it = cl.options.find(name);
    if (it == cl.options.end())
        return fallback;
    const std::string& s = it->second;
    double v = 0;
    // from_chars ignores the locale, so the decimal sign is always a point. It also accepts "inf"
    // and "nan", which the range checks in MakeProject and MakeLut refuse.
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size())
        throw UsageError { "--" + name + " takes a number, not '" + s + "'" };
    return v;
}

// Capping before the conversion to int keeps a huge number from wrapping into the allowed range:
// 4294967297 would otherwise turn into 1. The cap of 1000 is itself far beyond 16 channels, so it
// is still refused.
int small_count(const CommandLine& cl, const std::string& name, int fallback)
{
    const std::uint64_t v = count(cl, name, std::uint64_t(fallback));
    // out of range values are reported by the maker with the allowed range
    return v > 1000 ? 1000 : int(v);
}

// Returns an empty list when the option is absent, which LutShape takes as a table for every
// channel. The numbers are checked for form only; MakeLut compares them with the channel count.
std::vector<int> channel_list(const CommandLine& cl)
{
    std::vector<int> out;
    const auto it = cl.options.find("tables");
    if (it == cl.options.end())
        return out;
    std::string_view rest = it->second;
    while (true) {
        const std::size_t comma = rest.find(',');
        // When no comma is left, comma is npos and substr takes all that remains. "1,3" gives "1",
        // then "3"; "1," leaves an empty last item, which is refused.
        const std::string_view item = rest.substr(0, comma);
        int v = 0;
        const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), v);
        if (item.empty() || ec != std::errc() || end != item.data() + item.size())
            throw UsageError { "--tables takes channel numbers separated by commas, not '" + it->second + "'" };
        out.push_back(v);
        if (comma == std::string_view::npos)
            return out;
        rest.remove_prefix(comma + 1);
    }
}

// Call this after the file has been written: the size is asked of the filesystem, not computed
// from the shape. If the query fails, file_size throws and run ends with status 1 although the
// write itself had returned.
void report_written(const std::string& file)
{
    std::cout << "wrote '" << file << "': " << std::filesystem::file_size(file) << " bytes\n";
}

int make_project(const std::vector<std::string_view>& args)
{
    const CommandLine cl = parse(args, { "images", "points", "channels", "groups", "clock" });
    FeldFile::ProjectShape s;
    // Each field serves as its own fallback, so an option left out keeps the default set in
    // ProjectShape.
    s.images = count(cl, "images", s.images);
    s.points = count(cl, "points", s.points);
    s.channels = small_count(cl, "channels", s.channels);
    s.groups = count(cl, "groups", s.groups);
    s.clock_hz = real(cl, "clock", s.clock_hz);
    // The whole project is built before Save is called, so a shape that MakeProject refuses never
    // gets as far as the output file.
    FeldFile::MakeProject(s).Save(cl.file);
    report_written(cl.file);
    return 0;
}

int make_lut(const std::vector<std::string_view>& args)
{
    const CommandLine cl = parse(args, { "kind", "channels", "points", "lower", "upper", "tables", "description" });
    FeldFile::LutShape s;
    if (const auto it = cl.options.find("kind"); it != cl.options.end()) {
        if (it->second != "global" && it->second != "per-channel")
            throw UsageError { "--kind is 'global' or 'per-channel', not '" + it->second + "'" };
        // The test above lets just two spellings through, so anything but "global" is
        // "per-channel" here.
        s.global = it->second == "global";
    }
    s.channels = small_count(cl, "channels", s.channels);
    s.points = count(cl, "points", s.points);
    s.lower_mhz = real(cl, "lower", s.lower_mhz);
    s.upper_mhz = real(cl, "upper", s.upper_mhz);
    s.tables = channel_list(cl);
    // MakeLut does not look at the list for a global file, so the contradiction has to be caught
    // here or the option would be silently ignored.
    if (s.global && !s.tables.empty())
        throw UsageError { "--tables is for per-channel files" };
    if (const auto it = cl.options.find("description"); it != cl.options.end())
        s.description = it->second;
    // The argument is evaluated first, so a refused shape throws before the writer is entered.
    Feld::WriteCompensationFile(cl.file, FeldFile::MakeLut(s));
    report_written(cl.file);
    return 0;
}

int check(const std::vector<std::string_view>& args)
{
    // With no names allowed, any argument starting with two dashes is reported as an unknown
    // option.
    const CommandLine cl = parse(args, {});
    FeldFile::Summarise(cl.file, std::cout);
    return 0;
}

int run(const std::vector<std::string_view>& args)
{
    // All arguments are scanned before a command is chosen, so "feldfile check --help" prints the
    // help without needing a file. The scan does not tell values from options: a description of
    // exactly "--version" prints the version too.
    for (const auto a : args) {
        if (a == "--help" || a == "-h") {
            std::cout << kHelp;
            return 0;
        }
        if (a == "--version") {
            std::cout << "feldfile (Ardley Controller) " << kArdleyVersion << '\n'
                      << kArdleyCopyright << "\nLicense GPL-3.0-or-later: GNU GPL version 3 or later "
                      << "<https://gnu.org/licenses/gpl.html>.\n"
                      << "This is free software: you are free to change and redistribute it.\n"
                      << "There is NO WARRANTY, to the extent permitted by law.\n";
            return 0;
        }
    }
    try {
        if (args.empty())
            throw UsageError { "no command given" };
        // Taking begin() + 1 is valid only because the empty case was thrown out just before. The
        // views point into argv, which lasts as long as the program.
        const std::vector<std::string_view> rest(args.begin() + 1, args.end());
        if (args[0] == "check")
            return check(rest);
        if (args[0] == "make-project")
            return make_project(rest);
        if (args[0] == "make-lut")
            return make_lut(rest);
        throw UsageError { "unknown command '" + std::string(args[0]) + "'" };
    } catch (const UsageError& e) {
        std::cerr << "feldfile: " << e.what << "\n(feldfile --help tells how to use it)\n";
        return kUsage;
    } catch (const std::exception& e) {
        std::cerr << "feldfile: " << e.what() << "\n";
        return kFailed;
    }
}

/// Whether all that went to standard output reached it: a full disk or a closed pipe shows
/// only when the buffer is flushed, so it is checked once at the end.
bool output_written()
{
    // Cleared so that a nonzero value later comes from the calls below and not from earlier work.
    errno = 0;
    std::cout.flush();
    // std::cout is flushed first because it may hand its text on to stdout's buffer, which fflush
    // then empties. good() also remembers a write that failed earlier in the run.
    const bool flushed = std::cout.good() && std::fflush(stdout) == 0 && !std::ferror(stdout);
    // Saved at once, since fclose may change errno. If flushing failed, this is the reason
    // reported; a close error replaces it only when flushing went well.
    int err = errno;
    // Closing reports what a network filesystem kept back; a standard output closed before the
    // start is no fault when nothing was written to it.
    if (std::fclose(stdout) != 0 && flushed && errno != EBADF)
        err = errno;
    else if (flushed)
        return true;
    std::cerr << "feldfile: cannot write to standard output";
    // An earlier failed write can leave the stream bad without setting errno here; the message
    // then goes out without a reason.
    if (err != 0)
        std::cerr << " (" << std::strerror(err) << ")";
    std::cerr << "\n";
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    const int status = run(std::vector<std::string_view>(argv + 1, argv + argc));
    // A status already set by run is kept, so a usage error stays 2. Lost output only turns a
    // success into 1, which lets a script notice a cut-off summary.
    if (!output_written())
        return status != 0 ? status : kFailed;
    return status;
}
