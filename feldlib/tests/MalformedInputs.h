// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Malformed image project (.fip) and compensation table (.lut) files, each with the fault its
// reader must report. The library's format tests read them through the library; feldfile's
// tests check them with the tool, so a case added here is checked in both places.

#include "SimTestSupport.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace FeldTest {

// A small valid project, saved through `scratch`: one free image "A" of two 1-channel points,
// and group "G" with image "B".
inline std::string SmallProjectBytes(const std::filesystem::path& scratch)
{
    // The bytes come from the library's own Save, so a change to the written layout also moves the
    // offsets below and the byte counts in the expected error texts. The file at `scratch` is
    // overwritten and left there.
    Feld::ImageProject p;
    Feld::Image a = MakeImage("A", 2, 1);
    a.SetClockRate(Feld::Frequency(1000.0));
    p.FreeImageContainer().push_back(a);
    Feld::ImageGroup g("G");
    g.push_back(MakeImage("B", 1, 1));
    p.ImageGroupContainer().push_back(std::move(g));
    p.Save(scratch.string());
    std::ifstream in(scratch, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Offsets within SmallProjectBytes(): the header is 24 bytes; image "A" follows.
inline constexpr std::size_t kFreeCount = 16, kGroupCount = 20, kNameA = 24;
// 24 + 4 + 1 + 4 + 16 = 49: a 4-byte name length, the one letter "A", a 4-byte length for the
// empty description, and the UUID. A longer name or a description in SmallProjectBytes() would
// shift this and every offset derived from it.
inline constexpr std::size_t kClockA = kNameA + 4 + 1 + 4 + 16; // name "A", empty description, UUID
// The clock rate takes 8 bytes, the divide 4 and the channel count 2, which puts these fields at
// 57, 61 and 63.
inline constexpr std::size_t kDivideA = kClockA + 8, kChannelsA = kDivideA + 4, kReservedA = kChannelsA + 2;
// The point count is at 65 and the point data starts at 69.
inline constexpr std::size_t kPointsA = kReservedA + 2, kDataA = kPointsA + 4;

// Overwrites sizeof(T) bytes in the host's byte order and never grows the string, so `at` plus
// that size must lie within it. The width follows from T: callers name it for integers, as in
// Put<std::uint16_t>, because a bare literal would be an int and spill into the next field. memcpy
// is used because the offsets need not be aligned for T.
template <class T> void Put(std::string& s, std::size_t at, T v) { std::memcpy(s.data() + at, &v, sizeof v); }

struct FipCase {
    const char* name;
    // Changes the bytes in place, so each case needs its own fresh copy of the valid project.
    std::function<void(std::string&)> damage;
    const char* fault; // a part of the error text after "byte N: "
    std::size_t byte; // where the error points; kAnyByte where that depends on the whole layout
};

// The largest std::size_t, which can't be a real position in a file. A test that sees it should
// skip the position check, not compare against it.
inline constexpr std::size_t kAnyByte = std::size_t(-1);

// The small project above, damaged in one way each.
inline const std::vector<FipCase>& MalformedFipCases()
{
    // Built on the first call and shared afterwards. The sizes in the texts follow from the
    // layout. Cutting at kDataA + 5 = 74 leaves 50 bytes after the 24-byte header. A one-channel
    // point takes 12 bytes and an image's data ends with 16 more, so one point needs 28, and
    // losing 3 leaves 25. For 4294967295 points that is 4294967295 * 12 + 16 = 51539607556, which
    // needs 64-bit arithmetic in the reader. Image "B" takes 73 bytes in all, so cutting 20 leaves
    // 53.
    static const std::vector<FipCase> cases = { // cut short
        FipCase { "Empty", [](std::string& s) { s.clear(); }, "the file ends inside the file header", 0 },
        FipCase {
            "TruncatedHeader", [](std::string& s) { s.resize(12); }, "the file ends inside the header flags", 12 },
        FipCase { "TruncatedInFirstImage", [](std::string& s) { s.resize(kDataA + 5); },
            "1 free images and 1 groups cannot fit in the 50 bytes left", kFreeCount },
        FipCase { "TruncatedInGroup", [](std::string& s) { s.resize(s.size() - 20); },
            "group 1 'G': 1 images cannot fit in the 53 bytes left", kAnyByte },
        FipCase { "TruncatedChecksum", [](std::string& s) { s.resize(s.size() - 3); },
            "1 points of 1 channels need 28 bytes, but only 25 are left", kAnyByte },
        // not this kind of file, or a newer one
        FipCase { "WrongMagic", [](std::string& s) { s[1] = 'X'; }, "not an image project file", 0 },
        FipCase {
            "TextFile", [](std::string& s) { s = "FELDLUT 1.0\nkind global\n"; }, "not an image project file", 0 },
        FipCase { "NewerMajor", [](std::string& s) { Put<std::uint16_t>(s, 8, 2); },
            "format version 2.0 is newer than this library reads (1.x)", 8 },
        // fields out of range
        FipCase { "NaNClock", [](std::string& s) { Put(s, kClockA, std::nan("")); }, "clock rate nan Hz is outside",
            kClockA },
        FipCase {
            "NegativeClock", [](std::string& s) { Put(s, kClockA, -5.0); }, "clock rate -5.0 Hz is outside", kClockA },
        FipCase { "NegativeDivide", [](std::string& s) { Put<std::int32_t>(s, kDivideA, -1); },
            "external clock divide -1 is outside", kDivideA },
        FipCase { "NoChannels", [](std::string& s) { Put<std::uint16_t>(s, kChannelsA, 0); },
            "channel count 0 is outside 1 to 16", kChannelsA },
        FipCase { "TooManyChannels", [](std::string& s) { Put<std::uint16_t>(s, kChannelsA, 17); },
            "channel count 17 is outside 1 to 16", kChannelsA },
        FipCase { "ReservedSet", [](std::string& s) { Put<std::uint16_t>(s, kReservedA, 9); },
            "a reserved field holds 9", kReservedA },
        // counts that disagree with the data
        FipCase { "AbsurdPointCount", [](std::string& s) { Put<std::uint32_t>(s, kPointsA, 0xFFFFFFFFu); },
            "4294967295 points of 1 channels need 51539607556 bytes", kPointsA },
        FipCase { "AbsurdImageCount", [](std::string& s) { Put<std::uint32_t>(s, kFreeCount, 0x7FFFFFFFu); },
            "2147483647 free images and 1 groups cannot fit", kFreeCount },
        FipCase { "CountsDisagreeWithData", [](std::string& s) { Put<std::uint32_t>(s, kGroupCount, 2); },
            "the file ends inside group 2", kAnyByte },
        FipCase { "TrailingBytes", [](std::string& s) { s += "extra"; }, "5 bytes follow the last group", kAnyByte },
        // damaged content
        FipCase { "DamagedPoint", [](std::string& s) { s[kDataA + 1] ^= 0x10; },
            "the points do not match their checksum", kDataA },
        FipCase { "InvalidUtf8Name", [](std::string& s) { s[kNameA + 4] = char(0xC3); },
            "free image 1: the name is not valid UTF-8", kNameA + 4 },
        FipCase { "HugeName", [](std::string& s) { Put<std::uint32_t>(s, kNameA, 70000); },
            "the name length 70000 is above the limit", kNameA }
    };
    return cases;
}

inline constexpr const char* kGoodLut = "FELDLUT 1.0\n"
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

struct LutCase {
    const char* name;
    // Takes the good text by value and returns the changed copy, unlike FipCase::damage, which
    // works in place.
    std::function<std::string(std::string)> change;
    // Counted from 1 in the changed text, not in kGoodLut, so a case that inserts or removes a
    // line has to allow for the shift.
    int line;
    const char* fault;
};

inline std::string Replace(std::string s, const std::string& from, const std::string& to)
{
    // Only the first match is replaced, so `from` must be specific enough to hit the intended
    // line. If it is missing, find() returns npos and replace() throws std::out_of_range, so a
    // case that no longer fits kGoodLut fails loudly instead of passing the good text through.
    s.replace(s.find(from), from.size(), to);
    return s;
}

// kGoodLut, changed in one way each.
inline const std::vector<LutCase>& MalformedLutCases()
{
    static const std::vector<LutCase> cases = { // the version line
        LutCase { "NewerMajor", [](std::string s) { return Replace(s, "1.0", "2.3"); }, 1,
            "format version 2.3 is newer than this library reads (1.x)" },
        LutCase { "BadVersion", [](std::string s) { return Replace(s, "1.0", "one"); }, 1, "not <major>.<minor>" },
        // points that disagree with the header
        LutCase { "Truncated", [](std::string s) { return s.substr(0, s.find("160 58.5")); }, 11,
            "table 1 ends after 2 points; the header states 3" },
        LutCase { "MorePointsThanSize", [](std::string s) { return s + "161 1 1\n"; }, 12,
            "table 1 has more than the 3 points" },
        LutCase { "SizeDisagrees", [](std::string s) { return Replace(s, "size 3", "size 4"); }, 12,
            "ends after 3 points; the header states 4" },
        LutCase { "AbsurdSize", [](std::string s) { return Replace(s, "size 3", "size 99999999999"); }, 6,
            "size 99999999999 is outside 0 to 1000000" },
        LutCase { "SizeAboveTheLimit", [](std::string s) { return Replace(s, "size 3", "size 1000001"); }, 6,
            "size 1000001 is outside 0 to 1000000" },
        // values
        LutCase { "NotANumber", [](std::string s) { return Replace(s, "100 95 0", "100 9x5 0"); }, 10,
            "amplitude '9x5' is not a number" },
        LutCase { "SignTwice", [](std::string s) { return Replace(s, "100 95 0", "100 95 +-20"); }, 10,
            "phase '+-20' is not a number" },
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
        // tables and header keys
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
        // bytes and lines
        LutCase { "InvalidUtf8", [](std::string s) { return Replace(s, "# comment", "# caf\xC3("); }, 9,
            "is not valid UTF-8" },
        LutCase { "OverlongLine", [](std::string s) { return Replace(s, "# comment", "# " + std::string(2000, 'x')); },
            9, "longer than 1024 bytes" }
    };
    return cases;
}

// Files that are no regular file, which every reader refuses with "'<file>': is not a regular
// file" without waiting on them: a named pipe nobody writes to would hold a blocking open for
// ever. `make` creates one at `at` (any earlier file there removed) and returns the path to read.
struct SpecialFileCase {
    const char* name;
    // Throws std::runtime_error or a filesystem error if the file can't be made, so a setup
    // problem isn't mistaken for a reader's refusal. Use the returned path, which need not be
    // `at`.
    std::function<std::string(const std::filesystem::path& at)> make;
};

inline const std::vector<SpecialFileCase>& SpecialFileCases()
{
    static const std::vector<SpecialFileCase> cases = { SpecialFileCase { "Directory",
                                                            [](const std::filesystem::path& at) {
                                                                std::filesystem::remove_all(at);
                                                                std::filesystem::create_directory(at);
                                                                return at.string();
                                                            } },
        SpecialFileCase { "NamedPipe",
            [](const std::filesystem::path& at) {
                // mkfifo fails if the path exists, so anything an earlier case or run left there
                // has to go first. remove_all accepts a missing path and also removes a whole
                // directory.
                std::filesystem::remove_all(at);
                if (::mkfifo(at.c_str(), 0600) != 0)
                    throw std::runtime_error("mkfifo " + at.string());
                return at.string();
            } },
        SpecialFileCase { "Socket",
            [](const std::filesystem::path& at) {
                // bind creates the socket's file itself and fails if the path is already taken.
                std::filesystem::remove_all(at);
                sockaddr_un addr {};
                addr.sun_family = AF_UNIX;
                // sun_path is a small fixed array, 108 bytes on Linux, and must also hold the
                // terminating null. A path of 107 characters still fits and one of 108 is refused,
                // which keeps the strcpy below within the array. A deep temporary folder can reach
                // this limit.
                if (at.string().size() >= sizeof addr.sun_path)
                    throw std::runtime_error("socket path too long: " + at.string());
                std::strcpy(addr.sun_path, at.c_str());
                const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                // bind is tried only on a valid descriptor. Its lasting effect is the file at
                // `at`; nothing ever listens on the socket.
                const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
                if (fd >= 0)
                    ::close(fd); // the socket's file stays
                // Tested after the close, so that a failed bind doesn't leak the descriptor when
                // this throws.
                if (!bound)
                    throw std::runtime_error("bind " + at.string());
                return at.string();
            } },
        SpecialFileCase { "EndlessDevice", [](const std::filesystem::path&) { return std::string("/dev/zero"); } } };
    return cases;
}

} // namespace FeldTest
