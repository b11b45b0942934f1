// SPDX-License-Identifier: GPL-3.0-or-later
// The compensation table file (.lut): a line-oriented UTF-8 text, described in docs/formats.md.

#include "BinaryIO.h"
#include "CompensationData.h"
#include "Gate.h"
#include "Utf8.h"

#include "feld/CompensationFile.h"
#include "feld/Error.h"
#include "feld/Image.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <unistd.h>

namespace Feld {

namespace {
    // Reads and writes compensation tables as text. LutParser takes the file through a fixed
    // buffer, line by line, and fills a Data, from which the importer's methods then answer. A
    // file without the signature is not an error but gives an importer that is not valid; a file
    // that has the signature and breaks a rule throws with its line number.
    // WriteCompensationFile() checks its content against matching limits and builds the whole text
    // in memory before it opens the output.
    constexpr std::string_view kSignature = "FELDLUT";
    constexpr int kMajor = 1;
    constexpr int kMinor = 0;
    constexpr std::size_t kMaxLineBytes = 1024;
    constexpr double kMaxPhase = 360.0;
    // The longest point line the writer makes: a double in its shortest form (17 digits, a sign
    // and an exponent such as "e-100": 23 bytes at most), two floats (9 digits: 15), blanks, '\n'.
    constexpr std::uint64_t kMaxWrittenPointBytes = 23 + 1 + 15 + 1 + 15 + 1;
    // Header lines of at most a line each, and per table its heading and comment.
    constexpr std::uint64_t kMaxWrittenHeaderBytes = 8 * (kMaxLineBytes + 1);
    constexpr std::uint64_t kMaxWrittenTableHeadBytes = 64;
    static_assert(kMaxWrittenHeaderBytes
                + std::uint64_t(kMaxImageChannels)
                    * (kMaxWrittenTableHeadBytes + std::uint64_t(kMaxCompensationFilePoints) * kMaxWrittenPointBytes)
            <= kMaxCompensationFileBytes,
        "a file of the most tables and points the writer takes must be one the reader takes");
    // The file is read this much at a time; far above a line, so a whole line always fits.
    constexpr std::size_t kReadChunk = std::size_t(1) << 20;

    // A carriage return is taken off the end only, which makes lines ending in "\r\n" read like
    // those ending in "\n".
    std::string_view trim(std::string_view s)
    {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
            s.remove_prefix(1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
            s.remove_suffix(1);
        return s;
    }

    /// The fields of a line, split at blanks and tabs. Only the first few are kept, since no
    /// line has more; size() counts them all.
    class Fields {
    public:
        explicit Fields(std::string_view s)
        {
            std::size_t i = 0;
            while (i < s.size()) {
                while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
                    ++i;
                const std::size_t start = i;
                while (i < s.size() && s[i] != ' ' && s[i] != '\t')
                    ++i;
                if (i > start) {
                    // Later fields are counted but not stored, so a point line with four fields
                    // has size() 4 and fails the test for three. The stored views point into the
                    // line's own text and last no longer than it does.
                    if (_n < _f.size())
                        _f[_n] = s.substr(start, i - start);
                    ++_n;
                }
            }
        }
        std::size_t size() const { return _n; }
        // `i` must be below 3. A field the line does not have is an empty view, so comparing it
        // with a keyword is allowed.
        std::string_view operator[](std::size_t i) const { return _f[i]; }

    private:
        std::array<std::string_view, 3> _f {};
        std::size_t _n = 0;
    };

    // Gives the shortest text that reads back as the same double.
    std::string fmt(double v)
    {
        char buf[64];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
        return std::string(buf, ec == std::errc() ? end : buf);
    }

    // A separate overload, since a float widened to double would print its rounding: 0.1f gives
    // "0.1" here, but "0.10000000149011612" as a double.
    std::string fmt(float v)
    {
        char buf[64];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
        return std::string(buf, ec == std::errc() ? end : buf);
    }

    /// Most numbers of a table are short plain decimals ("80.25", "-21.75"). With at most 15
    /// digits such a number is m / 10^k with m and 10^k both exact doubles, so one division gives
    /// the correctly rounded value, the one from_chars gives. False for any other form, which is
    /// then left to from_chars.
    bool plain_decimal(const char* b, const char* e, double& out)
    {
        static constexpr double kPow10[]
            = { 1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15 };
        const bool negative = b != e && *b == '-';
        if (negative)
            ++b;
        // Leaves an empty text, a lone "-", ".5" and "5." to from_chars. The test for empty comes
        // first, so that e[-1] is a character of the number.
        if (b == e || *b == '.' || e[-1] == '.')
            return false;
        std::uint64_t m = 0;
        int digits = 0;
        int decimals = -1;
        for (; b != e; ++b) {
            const char c = *b;
            if (c >= '0' && c <= '9') {
                // Leading zeros count too. Fifteen digits stay below 10^15 and so below 2^53, up
                // to which a double holds every whole number.
                if (++digits > 15)
                    return false;
                m = m * 10 + std::uint64_t(c - '0');
                // `decimals` is -1 until the point is seen and then counts the digits after it. A
                // second point finds it at 0 or more and ends in the refusal below.
                if (decimals >= 0)
                    ++decimals;
            } else if (c == '.' && decimals < 0) {
                decimals = 0;
            } else {
                return false;
            }
        }
        // "-21.75" arrives as m = 2175 with 2 decimals: 2175 / 100 = 21.75, and the sign is put
        // back last.
        const double v = double(m) / kPow10[decimals < 0 ? 0 : decimals];
        out = negative ? -v : v;
        return true;
    }

    // Reads one file once, through a single call of parse(). Lines are handed out as views into
    // _buf, so a line and its Fields are good only until the following call of next(), which may
    // move the buffer's content.
    class LutParser {
    public:
        // The extra byte leaves room after the last one, so the read that reports the end of the
        // file fits into the first refill. A 5000-byte file gets 5001 bytes of buffer, a 100-byte
        // file 2050, and one of 10 MB the full 1 MiB.
        LutParser(std::string file, detail::FileHandle fd, std::uint64_t size)
            : _file(std::move(file))
            , _fd(std::move(fd))
            , _size(size)
            // a small file gets a small buffer; any buffer holds more than a whole line
            , _buf(std::size_t(std::clamp<std::uint64_t>(size + 1, 2 * (kMaxLineBytes + 1), kReadChunk)), '\0')
        {
        }

        /// False when the text is not a compensation table file at all.
        bool parse(CompensationTableImporter::Data& d);

    private:
        [[noreturn]] void fail(const std::string& what) const
        {
            throw Error("'" + _file + "': line " + std::to_string(_line) + ": " + what);
        }
        /// Keeps the unread bytes and reads more behind them; false at the end of the file.
        bool refill();
        /// Bytes not yet taken as lines, in the buffer and in the file.
        std::uint64_t unread() const { return _size > _taken ? _size - _taken : 0; }
        bool next(std::string_view& out);
        double number(std::string_view s, const char* what);
        long long integer(std::string_view s, const char* what);

        std::string _file;
        detail::FileHandle _fd;
        std::uint64_t _size;
        std::string _buf;
        std::size_t _begin = 0; ///< the unread bytes are _buf[_begin, _end)
        std::size_t _end = 0;
        std::uint64_t _taken = 0; ///< bytes of the file before _buf[_begin]
        std::uint64_t _read = 0; ///< bytes read from the file
        bool _eof = false;
        std::size_t _line = 0;
    };

    // Fills the buffer as far as the file allows. Moving the unread bytes to the front makes views
    // taken earlier point at other text.
    bool LutParser::refill()
    {
        if (_eof)
            return false;
        if (_begin > 0) {
            // The old and new places may overlap, which memmove() allows and memcpy() does not.
            std::memmove(_buf.data(), _buf.data() + _begin, _end - _begin);
            _end -= _begin;
            _begin = 0;
        }
        while (_end < _buf.size()) {
            const ssize_t n = ::read(_fd.get(), _buf.data() + _end, _buf.size() - _end);
            // A signal interrupted the call before any data came; this is no read error, so the
            // call is repeated.
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw Error("'" + _file + "': read error (" + std::strerror(errno) + ")");
            if (n == 0) {
                // The buffer may still hold unread lines at this point, so next() goes on until it
                // is empty too.
                _eof = true;
                break;
            }
            _end += std::size_t(n);
            _read += std::uint64_t(n);
            // a file that grows while it is read is held to the same limit
            if (_read > kMaxCompensationFileBytes)
                throw Error("'" + _file + "': more than the " + std::to_string(kMaxCompensationFileBytes)
                    + " bytes a compensation table file may hold");
        }
        return true;
    }

    /// The next line that is neither blank nor a comment, trimmed; false at the end.
    bool LutParser::next(std::string_view& out)
    {
        while (true) {
            const char* at = _buf.data() + _begin;
            const auto* nl = static_cast<const char*>(std::memchr(at, '\n', _end - _begin));
            if (!nl && !_eof) {
                // Without a newline in more than 1024 unread bytes the line is already too long.
                // Otherwise at most 1024 bytes are kept in a buffer of at least 2050, so refill()
                // has room and either adds bytes or finds the end; the loop cannot stall.
                if (_end - _begin > kMaxLineBytes) {
                    // The line has not been counted yet, as that happens below once its end is
                    // known; counting it here makes the message name the right one.
                    ++_line;
                    fail("the line is longer than " + std::to_string(kMaxLineBytes) + " bytes");
                }
                refill();
                continue;
            }
            if (_begin == _end)
                break;
            // The last line may lack its newline: it then runs to the end of the buffer, and there
            // is no newline byte to step over.
            const std::size_t len = nl ? std::size_t(nl - at) : _end - _begin;
            std::string_view raw(at, len);
            const std::size_t step = nl ? len + 1 : len;
            _begin += step;
            _taken += step;
            ++_line;
            // Needed besides the test above, since a long line may lie in the buffer complete with
            // its newline.
            if (raw.size() > kMaxLineBytes)
                fail("the line is longer than " + std::to_string(kMaxLineBytes) + " bytes");
            // Tested before the comment is cut off, so comments have to be valid UTF-8 as well.
            // The position is reported counting from 1.
            if (const std::size_t bad = detail::InvalidUtf8At(raw); bad != std::string_view::npos)
                fail("byte " + std::to_string(bad + 1) + " of the line is not valid UTF-8");
            // A '#' starts a comment anywhere in a line, which is why the writer refuses one in a
            // description.
            if (const std::size_t hash = raw.find('#'); hash != std::string_view::npos)
                raw = raw.substr(0, hash);
            raw = trim(raw);
            if (!raw.empty()) {
                out = raw;
                return true;
            }
        }
        // Moves one past the last line, so that a complaint about something lacking at the end
        // names the place where it was expected.
        ++_line;
        return false;
    }

    // Converts one field or fails with `what` as its name in the message.
    double LutParser::number(std::string_view s, const char* what)
    {
        double v = 0;
        const char* b = s.data();
        const char* e = s.data() + s.size();
        // from_chars takes no '+': skip one, but not one before a '-' ("+-5" is no number)
        if (s.size() > 1 && *b == '+' && b[1] != '-')
            ++b;
        // The quick path only ever accepts; a text it turns down, such as "1e-3", still gets its
        // full hearing from from_chars.
        if (plain_decimal(b, e, v))
            return v;
        auto [p, ec] = std::from_chars(b, e, v, std::chars_format::general);
        if (ec == std::errc::result_out_of_range)
            fail(std::string(what) + " '" + std::string(s) + "' is out of range");
        // The whole field has to be used up, which refuses "12MHz". from_chars takes "inf" and
        // "nan" as numbers, so isfinite() turns them away.
        if (ec != std::errc() || p != e || !std::isfinite(v))
            fail(std::string(what) + " '" + std::string(s) + "' is not a number");
        return v;
    }

    // Takes digits with an optional '-'. "12.5" stops at the point and is refused, and so is an
    // empty text, as in the version "1.".
    long long LutParser::integer(std::string_view s, const char* what)
    {
        long long v = 0;
        auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        if (ec == std::errc::result_out_of_range)
            fail(std::string(what) + " '" + std::string(s) + "' is out of range");
        if (ec != std::errc() || p != s.data() + s.size())
            fail(std::string(what) + " '" + std::string(s) + "' is not a whole number");
        return v;
    }
} // namespace

// What parse() found. A default object stands for a file without the signature: `valid` stays
// false and the other members carry no meaning.
struct CompensationTableImporter::Data {
    bool valid = false;
    bool global = false;
    // Stays 0 for a global file that does not state it.
    int channels = 0;
    int size = 0;
    double lower = 0;
    double upper = 0;
    std::string description;
    CompensationTable global_table;
    // Keyed by channel number, from 1 to `channels`. A channel without a table has no entry.
    std::map<int, CompensationTable> tables;
};

namespace {
    bool LutParser::parse(CompensationTableImporter::Data& d)
    {
        // The signature decides whether this is a compensation table file at all.
        refill();
        // Right after the first refill the buffer starts at byte 0 of the file, so the signature
        // must stand there, with no blank or comment line before it. A file shorter than the
        // signature compares unequal and is likewise no table file.
        if (std::string_view(_buf.data(), _end).substr(0, kSignature.size()) != kSignature)
            return false;
        std::string_view line;
        // The result needs no test: the line begins with the signature, so it is neither blank nor
        // a comment.
        next(line);
        const Fields head(line);
        if (head.size() != 2 || head[0] != kSignature)
            fail("the first line must be 'FELDLUT <major>.<minor>'");
        const std::string_view ver = head[1];
        const std::size_t dot = ver.find('.');
        if (dot == std::string_view::npos)
            fail("version '" + std::string(ver) + "' is not <major>.<minor>");
        const long long major = integer(ver.substr(0, dot), "the major version");
        // Called only for its check that the minor version is a whole number; the value itself is
        // not used, so 1.3 is read by the same rules as 1.0.
        integer(ver.substr(dot + 1), "the minor version");
        if (major != kMajor)
            fail("format version " + std::string(ver)
                + (major > kMajor ? " is newer than this library reads (" : " is not one this library reads (")
                + std::to_string(kMajor) + ".x); use a newer version of the program");

        // Headers may come in any order, but each only once. The optionals tell a header that was
        // not given from one that was given as 0.
        std::set<std::string> seen;
        std::optional<std::string> kind;
        std::optional<long long> channels, size;
        std::optional<double> lower, upper;
        bool have_line = next(line);
        while (have_line) {
            const Fields f(line);
            const std::string key(f[0]);
            // The first table line ends the header. It stays in `line`, and the loop over the
            // tables begins with it.
            if (key == "table")
                break;
            if (!seen.insert(key).second)
                fail("'" + key + "' is given twice");
            if (key == "description") {
                // Takes the rest of the line, however many words it has; inner blanks stay as they
                // are.
                d.description = std::string(trim(line.substr(key.size())));
            } else {
                if (f.size() != 2)
                    fail("'" + key + "' takes one value");
                if (key == "kind") {
                    if (f[1] != "global" && f[1] != "per-channel")
                        fail("kind '" + std::string(f[1]) + "' is not 'global' or 'per-channel'");
                    kind = std::string(f[1]);
                } else if (key == "channels") {
                    channels = integer(f[1], "the channel count");
                    if (*channels < 1 || *channels > kMaxImageChannels)
                        fail("channel count " + std::to_string(*channels) + " is outside 1 to "
                            + std::to_string(kMaxImageChannels));
                } else if (key == "size") {
                    size = integer(f[1], "the size");
                    if (*size < 0 || *size > kMaxCompensationFilePoints)
                        fail("size " + std::to_string(*size) + " is outside 0 to "
                            + std::to_string(kMaxCompensationFilePoints));
                } else if (key == "lower_mhz" || key == "upper_mhz") {
                    const double v = number(f[1], key.c_str());
                    // The upper end is excluded: the full-scale frequency itself is refused.
                    if (v < 0 || v >= kFullScaleFrequencyMHz)
                        fail(key + " " + fmt(v) + " is outside 0 to " + fmt(kFullScaleFrequencyMHz) + " MHz");
                    (key == "lower_mhz" ? lower : upper) = v;
                } else {
                    fail("unknown header '" + key + "'");
                }
            }
            have_line = next(line);
        }
        // "channels" is not in this list because only a per-channel file must have it. After this
        // loop the four optionals are known to hold values and may be dereferenced.
        for (const char* k : { "kind", "size", "lower_mhz", "upper_mhz" })
            if (!seen.count(k))
                fail("the header lacks '" + std::string(k) + "'");
        // Equal limits are allowed, which leaves room for a single frequency.
        if (*upper < *lower)
            fail("upper_mhz " + fmt(*upper) + " is below lower_mhz " + fmt(*lower));
        d.global = *kind == "global";
        if (!d.global && !channels)
            fail("a per-channel file needs 'channels'");
        d.channels = int(channels.value_or(0));
        d.size = int(*size);
        d.lower = *lower;
        d.upper = *upper;

        const std::size_t n = std::size_t(*size);
        // Each turn takes one heading and then its points, up to the next heading or the end of
        // the file. `line` holds the unhandled line whenever `have_line` is true.
        while (have_line) {
            const Fields f(line);
            if (f[0] != "table" || f.size() != 2)
                fail("expected 'table <channel>' or 'table global'");
            // Stays as it is for the global table; a per-channel table replaces it below.
            int channel = RFChannel::all;
            std::string label;
            if (d.global) {
                if (f[1] != "global")
                    fail("a global file holds one 'table global'");
                // A table of size 0 looks the same as none, so its arrival is also noted in
                // `seen`. The name cannot clash with a header, as a header key contains no blank.
                if (d.global_table.size() || seen.count("table global"))
                    fail("a global file holds only one table");
                seen.insert("table global");
                label = "the global table";
            } else {
                const long long c = integer(f[1], "the table's channel");
                if (c < 1 || c > d.channels)
                    fail("channel " + std::to_string(c) + " is outside 1 to " + std::to_string(d.channels));
                channel = int(c);
                if (d.tables.count(channel))
                    fail("channel " + std::to_string(c) + " has a table already");
                label = "table " + std::to_string(c);
            }
            std::vector<CompensationPoint> pts;
            std::vector<double> freqs;
            // never reserve more than the rest of the file could hold (a point takes 6 bytes at least)
            const std::size_t fit = std::size_t(unread() / 6 + 1);
            pts.reserve(std::min(n, fit));
            freqs.reserve(std::min(n, fit));
            // Given while the reserved memory is still unused, as the hint helps only with pages
            // not yet touched.
            detail::PreferHugePages(pts.data(), pts.capacity() * sizeof(CompensationPoint));
            detail::PreferHugePages(freqs.data(), freqs.capacity() * sizeof(double));
            have_line = next(line);
            while (have_line) {
                const Fields p(line);
                if (p[0] == "table")
                    break;
                // Tested before the point is added, so neither vector grows beyond the stated
                // size.
                if (pts.size() == n)
                    fail(label + " has more than the " + std::to_string(n) + " points the header states");
                if (p.size() != 3)
                    fail("a point is '<frequency MHz> <amplitude %> <phase degrees>'");
                const double fr = number(p[0], "frequency");
                const double am = number(p[1], "amplitude");
                const double ph = number(p[2], "phase");
                if (fr < *lower || fr > *upper)
                    fail("frequency " + fmt(fr) + " MHz is outside the file's range " + fmt(*lower) + " to "
                        + fmt(*upper) + " MHz");
                // Frequencies must rise strictly, so a second point at 80 MHz after one at 80 MHz
                // is refused. The first point has no predecessor to compare with.
                if (!freqs.empty() && !(fr > freqs.back()))
                    fail("frequency " + fmt(fr) + " MHz does not rise above the point before (" + fmt(freqs.back())
                        + " MHz)");
                if (am < 0 || am > 100)
                    fail("amplitude " + fmt(am) + " % is outside 0 to 100 %");
                if (ph < -kMaxPhase || ph > kMaxPhase)
                    fail("phase " + fmt(ph) + " degrees is outside -360 to 360 degrees");
                // Both vectors grow together: entry i of `freqs` is the frequency of entry i of
                // `pts`.
                pts.emplace_back(Percent(am), Degrees(ph));
                freqs.push_back(fr);
                have_line = next(line);
            }
            // With the test inside the loop this makes every table exactly as long as the header's
            // size.
            if (pts.size() != n)
                fail(label + " ends after " + std::to_string(pts.size()) + " points; the header states "
                    + std::to_string(n));
            CompensationTable t(std::move(pts), std::move(freqs), MHz(*lower), MHz(*upper), RFChannel(channel));
            if (d.global)
                d.global_table = t;
            else
                d.tables.emplace(channel, t);
        }
        // A per-channel file may leave out tables, even all of them, but a global file without its
        // one table is incomplete.
        if (d.global && !seen.count("table global"))
            fail("a global file needs its 'table global'");
        // Set last, once every rule has been met; each breach above throws instead.
        d.valid = true;
        return true;
    }

} // namespace

// The gate comes first, before the file is touched, then the size limit, then the parsing. A false
// result of parse() is not an error here: the object is built and IsValid() reports it.
CompensationTableImporter::CompensationTableImporter(const std::string& filename)
    : _file(filename)
{
    detail::Gate(
        { "CompensationTableImporter", {}, filename }, "CompensationTableImporter(" + detail::Quote(filename) + ")");
    std::uint64_t size = 0;
    detail::FileHandle fd = detail::OpenRegularFile(filename, size);
    // Refuses an oversized file before a byte is read; refill() applies the limit again to the
    // bytes that really arrive.
    if (size > kMaxCompensationFileBytes)
        throw Error("'" + filename + "': " + std::to_string(size) + " bytes is more than the "
            + std::to_string(kMaxCompensationFileBytes) + " bytes a compensation table file may hold");
    auto d = std::make_shared<Data>();
    LutParser(filename, std::move(fd), size).parse(*d);
    _d = std::move(d);
}

CompensationTableImporter::~CompensationTableImporter() = default;
CompensationTableImporter::CompensationTableImporter(const CompensationTableImporter&) = default;
CompensationTableImporter& CompensationTableImporter::operator=(const CompensationTableImporter&) = default;

namespace {
    // Passes an operation, its file and perhaps a channel to detail::Gate(), with the call spelled
    // out as text, such as "CompensationTableImporter.Size()". Only IsValid() and IsGlobal() look
    // at the rule it returns.
    std::optional<Sim::FaultRule> gate(const std::string& file, const char* op, const std::string& args = {},
        std::optional<int> channel = std::nullopt)
    {
        return detail::Gate({ op, {}, file, channel }, std::string(op) + "(" + args + ")");
    }
} // namespace

// `what` must be a string literal, as it is joined to the text after it. The macro brings its own
// semicolon, so it is used without one.
#define FELD_IMPORTER_REQUIRE_VALID(what)                                                                              \
    if (!_d->valid)                                                                                                    \
        throw Error("'" + _file + "': " what " of a file that is not a compensation table file");

// The one query that may be made for any file; the others throw when the file is not a
// compensation table file.
bool CompensationTableImporter::IsValid() const
{
    if (detail::ReturnsFalse(gate(_file, "CompensationTableImporter.IsValid")))
        return false;
    return _d->valid;
}

// The gate's answer comes before the test for validity, so a forced false is returned even for a
// file that would otherwise throw.
bool CompensationTableImporter::IsGlobal() const
{
    if (detail::ReturnsFalse(gate(_file, "CompensationTableImporter.IsGlobal")))
        return false;
    FELD_IMPORTER_REQUIRE_VALID("IsGlobal")
    return _d->global;
}

int CompensationTableImporter::Channels() const
{
    gate(_file, "CompensationTableImporter.Channels");
    FELD_IMPORTER_REQUIRE_VALID("Channels")
    return _d->channels;
}

CompensationTable CompensationTableImporter::RetrieveGlobalLUT() const
{
    gate(_file, "CompensationTableImporter.RetrieveGlobalLUT");
    FELD_IMPORTER_REQUIRE_VALID("RetrieveGlobalLUT")
    if (!_d->global)
        throw Error("'" + _file + "': holds a table per channel, not a global table");
    return _d->global_table;
}

CompensationTable CompensationTableImporter::RetrieveChannelLUT(RFChannel chan) const
{
    gate(_file, "CompensationTableImporter.RetrieveChannelLUT", detail::Chan(chan), int(chan));
    FELD_IMPORTER_REQUIRE_VALID("RetrieveChannelLUT")
    if (_d->global)
        throw Error("'" + _file + "': holds one global table, not a table per channel");
    auto it = _d->tables.find(int(chan));
    // A channel without a table is no error: it gets an empty table that still carries the file's
    // frequency range.
    if (it == _d->tables.end())
        return CompensationTable({}, MHz(_d->lower), MHz(_d->upper), chan);
    return it->second;
}

// The number of points in each table; parse() has made sure that the header and the tables agree
// on it.
int CompensationTableImporter::Size() const
{
    gate(_file, "CompensationTableImporter.Size");
    FELD_IMPORTER_REQUIRE_VALID("Size")
    return _d->size;
}

MHz CompensationTableImporter::LowerFrequency() const
{
    gate(_file, "CompensationTableImporter.LowerFrequency");
    FELD_IMPORTER_REQUIRE_VALID("LowerFrequency")
    return MHz(_d->lower);
}

MHz CompensationTableImporter::UpperFrequency() const
{
    gate(_file, "CompensationTableImporter.UpperFrequency");
    FELD_IMPORTER_REQUIRE_VALID("UpperFrequency")
    return MHz(_d->upper);
}

std::string CompensationTableImporter::Description() const
{
    FELD_IMPORTER_REQUIRE_VALID("Description")
    return _d->description;
}

#undef FELD_IMPORTER_REQUIRE_VALID

// Writes content that LutParser can read back. All checks run while the text is being built, so
// bad content throws before the output file is opened.
void WriteCompensationFile(const std::string& filename, const CompensationFileContent& c)
{
    const double lo = double(c.lower), hi = double(c.upper);
    // Does not return, so the code after each call may rely on the rule that was tested.
    auto bad = [&](const std::string& what) { throw Error("'" + filename + "': " + what); };
    // Written as the negation of the good case, so that a NaN limit, which compares false, is
    // refused as well.
    if (!(lo >= 0 && hi < kFullScaleFrequencyMHz && lo <= hi))
        bad("the range " + fmt(lo) + " to " + fmt(hi) + " MHz is not within 0 to 1000 MHz, lower first");
    // A newline would end the header line early, and next() would cut the text off at a '#'.
    if (c.description.find('\n') != std::string::npos || c.description.find('#') != std::string::npos
        || detail::InvalidUtf8At(c.description) != std::string::npos)
        bad("the description must be one line of UTF-8 without '#'");
    // The key and its blank take 12 of the 1024 bytes, which leaves 1012 for the text.
    if (std::string_view("description ").size() + c.description.size() > kMaxLineBytes)
        bad("the description must be one line of UTF-8 without '#'; a line holds at most "
            + std::to_string(kMaxLineBytes) + " bytes");
    std::vector<std::pair<std::string, const CompensationTable*>> tables;
    if (c.global) {
        tables.emplace_back("global", &c.global_table);
    } else {
        if (c.channels < 1 || c.channels > kMaxImageChannels)
            bad("a per-channel file needs 1 to 16 channels");
        for (const auto& [ch, t] : c.channel_tables) {
            if (ch < 1 || ch > c.channels)
                bad("channel " + std::to_string(ch) + " is outside 1 to " + std::to_string(c.channels));
            tables.emplace_back(std::to_string(ch), &t);
        }
    }
    // The header has one size for all tables. The first table supplies it, and the loop below
    // holds the others to it; without tables it is 0.
    const std::size_t n = tables.empty() ? 0 : tables.front().second->size();
    if (n > std::size_t(kMaxCompensationFilePoints))
        bad("a table holds at most " + std::to_string(kMaxCompensationFilePoints) + " points, not "
            + std::to_string(n));
    std::ostringstream out;
    out << kSignature << ' ' << kMajor << '.' << kMinor << '\n';
    out << "kind " << (c.global ? "global" : "per-channel") << '\n';
    if (!c.global || c.channels > 0)
        out << "channels " << c.channels << '\n';
    out << "lower_mhz " << fmt(lo) << '\n' << "upper_mhz " << fmt(hi) << '\n' << "size " << n << '\n';
    if (!c.description.empty())
        out << "description " << c.description << '\n';
    for (const auto& [label, t] : tables) {
        if (t->size() != n)
            bad("every table needs the same number of points (" + std::to_string(n) + ")");
        out << "\ntable " << label << "\n# frequency_MHz amplitude_% phase_degrees\n";
        // Below any allowed frequency, so a first point at 0 MHz counts as rising.
        double prev = -1;
        for (std::size_t i = 0; i < n; ++i) {
            const double f = double(t->FrequencyAt(unsigned(i)));
            if (f < lo || f > hi || !(f > prev))
                bad("table " + label + ": point " + std::to_string(i) + " at " + fmt(f)
                    + " MHz is outside the range or does not rise");
            prev = f;
            const auto& p = t->at(i);
            // Rounded to float before the checks, so the value tested is the one written: an
            // amplitude of 100.000001 becomes 100 and passes.
            const float am = float(double(p.Amplitude())), ph = float(double(p.Phase()));
            if (!(am >= 0 && am <= 100))
                bad("table " + label + ": point " + std::to_string(i) + ": amplitude " + fmt(am)
                    + " % is outside 0 to 100 %");
            if (!(ph >= -kMaxPhase && ph <= kMaxPhase))
                bad("table " + label + ": point " + std::to_string(i) + ": phase " + fmt(ph)
                    + " degrees is outside -360 to 360 degrees");
            out << fmt(f) << ' ' << fmt(am) << ' ' << fmt(ph) << '\n';
        }
    }
    const std::string s = out.str();
    detail::ReplacingFile file(filename);
    file.write(s.data(), s.size());
    // Only this puts the finished text in place of an earlier file.
    file.commit();
}

} // namespace Feld
