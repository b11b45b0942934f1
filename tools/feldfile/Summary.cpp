// SPDX-License-Identifier: GPL-3.0-or-later
#include "Summary.h"

#include "feld/CompensationFile.h"
#include "feld/Error.h"
#include "feld/Image.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <ostream>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FeldFile {

namespace {
    // Summarise sorts the path into a Kind, then hands it to summarise_project or summarise_lut.
    // Both build the Feld reader from the path before writing to the stream, so a file that the
    // reader refuses on loading leaves no half-printed summary. The small helpers turn numbers,
    // names and counts into text, and image_line serves free and grouped images alike. Failures
    // leave as exceptions; nothing here catches them.
    enum class Kind { Project, Lut, Unknown };

    using namespace std::string_view_literals;
    // The literal is split because a hex escape swallows every hex digit after it: in one piece,
    // the F of FIP would join \x89. The joined text is eight bytes, the size of the buffer it is
    // compared with in kind_of.
    constexpr auto kFipMagic = "\x89"
                               "FIP\r\n\x1a\n"sv;
    constexpr std::string_view kLutSignature = "FELDLUT";

    // The extension decides (a .lut that holds a project is a broken .lut); the content decides
    // only for a file named neither way.
    Kind kind_of(const std::string& path)
    {
        // The extension runs from the last dot and keeps it. A file called just ".fip" has no
        // extension by the library's rules, so its content decides. Lowering the case makes
        // "A.FIP" and "a.fip" equal; the lambda takes unsigned char because tolower is undefined
        // for negative values.
        std::string ext = std::filesystem::path(path).extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (ext == ".fip")
            return Kind::Project;
        if (ext == ".lut")
            return Kind::Lut;
        // Only a regular file is looked into: a named pipe would hold the open or the read for
        // ever. Anything else is left to the reader, which says what is wrong with it.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        // A failed open is not reported here: Unknown sends Summarise on to the importer, whose
        // own error is more telling.
        if (fd < 0)
            return Kind::Unknown;
        char head[8] {};
        struct stat st { };
        // The type is asked of the open descriptor, not of the path, so the file tested is the one
        // read even if the name is replaced meanwhile. O_NONBLOCK above lets the open of a pipe
        // return at once.
        const ssize_t n = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::read(fd, head, sizeof head) : 0;
        ::close(fd);
        // A failed read gives -1 and a non-regular file gives 0; both become an empty view, which
        // matches neither signature.
        const std::string_view got(head, n > 0 ? std::size_t(n) : 0);
        // Equality needs all eight bytes, so a shorter file cannot match. The table signature has
        // seven letters, hence starts_with below, which leaves the eighth byte free.
        if (got == kFipMagic)
            return Kind::Project;
        if (got.starts_with(kLutSignature))
            return Kind::Lut;
        return Kind::Unknown;
    }

    // Plain decimals (1000000, 80.25): the shortest that reads back the same, never an exponent.
    std::string num(double v)
    {
        // Small values need the most room: 5e-324 is "0.", 323 zeros and a 5, or 326 characters,
        // while the largest double has 309 digits.
        char buf[512]; // room for any double in fixed notation
        const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
        return { buf, ec == std::errc() ? end : buf };
    }

    // Names are free UTF-8 and may hold line breaks or control bytes: show those escaped.
    std::string quoted(const std::string& s)
    {
        static constexpr char kHex[] = "0123456789abcdef";
        std::string out = "'";
        for (const char ch : s) {
            // Where char is signed, the bytes of a UTF-8 sequence are negative and would pass the
            // test for values below 0x20. As unsigned they are 0x80 or more and are copied
            // unchanged.
            const auto c = static_cast<unsigned char>(ch);
            if (ch == '\'' || ch == '\\') {
                out += '\\';
                out += ch;
            } else if (ch == '\n') {
                out += "\\n";
            } else if (ch == '\t') {
                out += "\\t";
            } else if (c < 0x20 || c == 0x7f) {
                // Two digits are written even for small values, high half first: byte 0x1b becomes
                // \x1b, byte 0x01 becomes \x01.
                out += "\\x";
                out += kHex[c >> 4];
                out += kHex[c & 15];
            } else {
                out += ch;
            }
        }
        return out + "'";
    }

    std::string plural(std::size_t n, const char* one, const char* many)
    {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    }

    // The callers pass index counted from 1, and it starts again in each group, so it is a
    // position within its list and not in the project.
    void image_line(std::ostream& out, std::size_t index, const Feld::Image& img)
    {
        const double clock = double(img.ClockRate());
        const int divide = img.ExtClockDivide();
        out << "  " << index << " " << quoted(img.Name()) << ": " << plural(img.size(), "point", "points") << ", "
            << plural(std::size_t(img.Channels()), "channel", "channels") << ", clock "
            << (clock > 0 ? num(clock) + " Hz" : std::string("not set")) << ", divide "
            << (divide > 0 ? std::to_string(divide) : std::string("not set")) << "\n";
    }

    void summarise_project(const std::string& path, std::ostream& out)
    {
        const Feld::ImageProject p(path);
        const auto& free = p.FreeImageContainer();
        const auto& groups = p.ImageGroupContainer();
        // The totals cover free and grouped images, so they must be gathered before the first line
        // is printed.
        std::size_t images = free.size(), points = 0;
        for (std::size_t i = 0; i < free.size(); ++i)
            points += free[i].size();
        for (std::size_t g = 0; g < groups.size(); ++g) {
            images += groups[g].size();
            for (std::size_t i = 0; i < groups[g].size(); ++i)
                points += groups[g][i].size();
        }
        out << "image project: " << plural(free.size(), "free image", "free images") << ", "
            << plural(groups.size(), "group", "groups") << "; " << plural(images, "image", "images") << " and "
            << plural(points, "point", "points") << " in all\n";
        if (free.size() > 0)
            out << "free images: " << free.size() << "\n";
        for (std::size_t i = 0; i < free.size(); ++i)
            image_line(out, i + 1, free[i]);
        for (std::size_t g = 0; g < groups.size(); ++g) {
            out << "group " << g + 1 << " " << quoted(groups[g].Name()) << ": "
                << plural(groups[g].size(), "image", "images") << "\n";
            for (std::size_t i = 0; i < groups[g].size(); ++i)
                image_line(out, i + 1, groups[g][i]);
        }
    }

    void summarise_lut(const std::string& path, std::ostream& out)
    {
        const Feld::CompensationTableImporter imp(path);
        // The reader can be constructed and still not be valid, so this has to be tested before
        // its other values are used.
        if (!imp.IsValid())
            throw Feld::Error("'" + path + "': not a compensation table file (it does not begin with '"
                + std::string(kLutSignature) + "')");
        const bool global = imp.IsGlobal();
        const int channels = imp.Channels();
        out << "compensation tables: " << (global ? "global" : "per-channel") << ", "
            << (channels > 0 ? plural(std::size_t(channels), "channel", "channels")
                             : std::string("channels not stated"))
            << ", " << num(double(imp.LowerFrequency())) << " to " << num(double(imp.UpperFrequency())) << " MHz, "
            << plural(std::size_t(imp.Size()), "point", "points") << " per table\n";
        if (const std::string d = imp.Description(); !d.empty())
            out << "description: " << d << "\n";
        out << "tables: ";
        if (global) {
            out << "global\n";
            return;
        }
        // Only per-channel files get this far. With size 0 every lookup below would look like a
        // missing table, so the list is skipped.
        if (imp.Size() == 0) {
            // an empty table and a missing one read alike
            out << "none hold points (size 0)\n";
            return;
        }
        // Channels count from 1, and an empty lookup means no table. Points for channels 1 and 3
        // give "1, 3"; the separator goes in only once the list has an entry.
        std::string list;
        for (int ch = 1; ch <= channels; ++ch)
            if (!imp.RetrieveChannelLUT(Feld::RFChannel(ch)).empty())
                list += (list.empty() ? "" : ", ") + std::to_string(ch);
        out << (list.empty() ? "none" : list) << "\n";
    }
} // namespace

void Summarise(const std::string& path, std::ostream& out)
{
    switch (kind_of(path)) {
    case Kind::Project:
        summarise_project(path, out);
        return;
    case Kind::Lut:
        summarise_lut(path, out);
        return;
    case Kind::Unknown:
        break;
    }
    // Let the importer say why a file cannot be read at all; otherwise name what it is not.
    const Feld::CompensationTableImporter imp(path);
    // Reached only when constructing the importer did not throw; its exception would have left the
    // function already.
    throw Feld::Error("'" + path + "': neither an image project (.fip) nor a compensation table (.lut) file");
}

} // namespace FeldFile
