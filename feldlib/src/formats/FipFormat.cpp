// SPDX-License-Identifier: GPL-3.0-or-later
// The image project file (.fip); the layout is in docs/formats.md.

#include "BinaryIO.h"
#include "Gate.h"
#include "ImageData.h"
#include "MemoryBudget.h"
#include "Utf8.h"

#include "feld/Error.h"
#include "feld/Image.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Feld {

namespace {
    // Loads and saves image projects: a header with two counts, then the free images, then the
    // groups, each with its name and images. Loading checks each length or count against its limit
    // or the bytes left before it takes memory for it, and reports the offset of the faulty field.
    // Both directions handle the fields in the same order and apply the same limits, so a change
    // to read_image() needs its match in write_image(). Each image carries two sums over its point
    // words, computed on saving and compared on loading.
    constexpr unsigned char kMagic[8] = { 0x89, 'F', 'I', 'P', '\r', '\n', 0x1A, '\n' };
    constexpr std::uint16_t kMajor = 1;
    constexpr std::uint16_t kMinor = 0;
    constexpr std::uint32_t kMaxNameBytes = 65535;
    constexpr std::uint32_t kMaxDescriptionBytes = 1u << 20;
    constexpr std::int32_t kMaxDivide = 1'000'000;
    constexpr double kMaxClockHz = 1e10;
    // name length, description length, uuid, clock, divide, channels, reserved, points, two sums
    constexpr std::uint64_t kMinImageBytes = 4 + 4 + 16 + 8 + 4 + 2 + 2 + 4 + 16;
    // A group takes at least its name length and its image count.
    constexpr std::uint64_t kMinGroupBytes = 4 + 4;
    // Points are read and summed a slice at a time, so each word is summed while still in cache.
    constexpr std::size_t kSliceWords = std::size_t(1) << 16;

    /// Two 64-bit sums over the point words: the plain sum and the sum of the running sums,
    /// so a changed, lost or swapped word shows.
    struct Sums {
        std::uint64_t s1 = 0;
        std::uint64_t s2 = 0;
        // Continues from the sums so far, so adding slice by slice gives the same result as one
        // call over all words. The words 1, 2, 3 give 6 and 10; in the order 3, 2, 1 they give 6
        // and 14, so the second sum shows the swap. Both wrap modulo 2^64 alike on saving and
        // loading.
        void add(std::span<const std::uint32_t> w)
        {
            std::uint64_t a = s1, b = s2;
            for (std::uint32_t x : w) {
                a += x;
                b += a;
            }
            s1 = a;
            s2 = b;
        }
    };

    // Reads a length-prefixed string. The length is held against `max` and against the rest of the
    // file before the string is allocated.
    std::string text(detail::BinaryReader& r, std::uint32_t max, const std::string& what)
    {
        const std::uint64_t at = r.offset();
        const std::uint32_t n = r.u32(what + " length");
        if (n > max)
            r.fail(
                at, what + " length " + std::to_string(n) + " is above the limit of " + std::to_string(max) + " bytes");
        r.need(n, what);
        std::string s(n, '\0');
        // Offset of the first text byte, so that adding the position within the string gives the
        // place of the bad byte in the file.
        const std::uint64_t start = r.offset();
        r.bytes(s.data(), n, what);
        const std::size_t bad = detail::InvalidUtf8At(s);
        if (bad != std::string::npos)
            r.fail(start + bad, what + " is not valid UTF-8");
        return s;
    }

    Image read_image(detail::BinaryReader& r, const std::string& where)
    {
        // At least 60 bytes must follow. A file cut off here is reported under `where`, as the
        // image's name is not known yet.
        r.need(kMinImageBytes, where);
        const std::string name = text(r, kMaxNameBytes, where + ": the name");
        const std::string label = where + " '" + name + "'";
        const std::string description = text(r, kMaxDescriptionBytes, label + ": the description");
        std::array<std::uint8_t, 16> uuid {};
        r.bytes(uuid.data(), uuid.size(), label + ": the UUID");

        std::uint64_t at = r.offset();
        const double clock = r.f64(label + ": the clock rate");
        // NaN compares false with both limits, so isfinite() has to catch it.
        if (!std::isfinite(clock) || clock < 0 || clock > kMaxClockHz)
            r.fail(at, label + ": clock rate " + detail::Num(clock) + " Hz is outside 0 to 1e10 Hz");
        at = r.offset();
        const std::int32_t divide = r.i32(label + ": the external clock divide");
        if (divide < 0 || divide > kMaxDivide)
            r.fail(at,
                label + ": external clock divide " + std::to_string(divide) + " is outside 0 to "
                    + std::to_string(kMaxDivide));
        at = r.offset();
        const std::uint16_t channels = r.u16(label + ": the channel count");
        if (channels < 1 || channels > kMaxImageChannels)
            r.fail(at,
                label + ": channel count " + std::to_string(channels) + " is outside 1 to "
                    + std::to_string(kMaxImageChannels));
        at = r.offset();
        if (const std::uint16_t reserved = r.u16(label + ": a reserved field"); reserved != 0)
            r.fail(at, label + ": a reserved field holds " + std::to_string(reserved) + ", not 0");
        at = r.offset();
        const std::uint32_t points = r.u32(label + ": the point count");
        // Each point holds 2 * channels + 1 words: 100 points of 4 channels make 900 words, so
        // 3600 bytes and 16 more for the sums must be left. The 64-bit product of a 32-bit and a
        // 17-bit factor cannot overflow.
        const std::uint64_t words = std::uint64_t(points) * std::uint64_t(2 * channels + 1);
        // checked before any memory is taken: a short file cannot claim a huge image
        if (r.remaining() < words * 4u + 16u)
            r.fail(at,
                label + ": " + std::to_string(points) + " points of " + std::to_string(channels) + " channels need "
                    + std::to_string(words * 4u + 16u) + " bytes, but only " + std::to_string(r.remaining())
                    + " are left");

        Image img(name, channels);
        img.SetDescription(description);
        img.SetUUID(UUID(uuid));
        img.SetClockRate(Frequency(clock));
        img.SetExtClockDivide(divide);
        auto& w = ImageAccess::words(img);
        // The order of these three steps matters: reserve() gets the memory untouched, the hint is
        // given for it, and resize() then writes to the pages for the first time. After resize()
        // the hint would come too late to save the page faults.
        w.reserve(std::size_t(words));
        detail::PreferHugePages(w.data(), std::size_t(words) * sizeof(std::uint32_t));
        w.resize(std::size_t(words));
        // A checksum mismatch cannot tell which word is wrong, so the error names the start of the
        // points.
        const std::uint64_t data_at = r.offset();
        Sums sums;
        const std::string what = label + ": the points";
        // 150000 words are read as slices of 65536, 65536 and 18928 words; an image without points
        // skips the loop and must have sums of zero.
        for (std::size_t first = 0; first < w.size(); first += kSliceWords) {
            const std::span<std::uint32_t> slice(w.data() + first, std::min(kSliceWords, w.size() - first));
            r.words(slice, what);
            sums.add(slice);
        }
        const std::uint64_t s1 = r.u64(label + ": the checksum");
        const std::uint64_t s2 = r.u64(label + ": the checksum");
        if (s1 != sums.s1 || s2 != sums.s2)
            r.fail(data_at, label + ": the points do not match their checksum (the file is damaged)");
        return img;
    }

    // Holds names and descriptions to the limits that text() applies on reading, so an accepted
    // string can be loaded again.
    void write_text(detail::BinaryWriter& w, const std::string& s, std::uint32_t max, const std::string& what)
    {
        if (s.size() > max)
            throw Error(what + " is longer than " + std::to_string(max) + " bytes");
        if (detail::InvalidUtf8At(s) != std::string::npos)
            throw Error(what + " is not valid UTF-8");
        w.u32(std::uint32_t(s.size()));
        w.bytes(s.data(), s.size());
    }

    // Writes the fields in the order read_image() takes them. A value out of range throws midway,
    // which is harmless to an earlier file because Save() has not committed yet.
    void write_image(detail::BinaryWriter& w, const Image& img)
    {
        const auto& d = *ImageAccess::data(img);
        write_text(w, d.name, kMaxNameBytes, "Image name '" + d.name + "'");
        write_text(w, d.description, kMaxDescriptionBytes, "Description of image '" + d.name + "'");
        w.bytes(d.uuid.Bytes().data(), 16);
        if (!std::isfinite(d.clock_hz) || d.clock_hz < 0 || d.clock_hz > kMaxClockHz)
            throw Error(
                "Image '" + d.name + "': clock rate " + detail::Num(d.clock_hz) + " Hz is outside 0 to 1e10 Hz");
        w.f64(d.clock_hz);
        if (d.ext_divide < 0 || d.ext_divide > kMaxDivide)
            throw Error("Image '" + d.name + "': external clock divide " + std::to_string(d.ext_divide)
                + " is outside 0 to " + std::to_string(kMaxDivide));
        w.i32(d.ext_divide);
        w.u16(std::uint16_t(d.channels));
        w.u16(0);
        // The file stores points, not words: 900 words of a 4-channel image are 900 / 9 = 100
        // points.
        const std::uint64_t points = d.words.size() / std::size_t(2 * d.channels + 1);
        if (points > 0xFFFFFFFFu)
            throw Error("Image '" + d.name + "' has more than 4294967295 points");
        w.u32(std::uint32_t(points));
        w.words(d.words);
        Sums sums;
        sums.add(d.words);
        w.u64(sums.s1);
        w.u64(sums.s2);
    }
} // namespace

// Reads the whole project or throws; a failure at any image leaves no partly loaded project
// behind.
ImageProject::ImageProject(const std::string& filename)
{
    detail::Gate({ "ImageProject", {}, filename }, "ImageProject(" + detail::Quote(filename) + ")");
    detail::BinaryReader r(filename);
    // The images hold about as many bytes as the file; a project that cannot fit is refused
    // before any of it is taken, not halfway with the memory exhausted.
    if (const std::uint64_t available = detail::MemoryAvailable(); r.size() > available)
        throw Error("'" + filename + "': the project's " + std::to_string(r.size()) + " bytes do not fit in the "
            + std::to_string(available) + " bytes of memory available to the program");
    unsigned char magic[8] {};
    r.need(sizeof magic, "the file header");
    r.bytes(magic, sizeof magic, "the file header");
    if (std::memcmp(magic, kMagic, sizeof magic) != 0)
        r.fail(0, "not an image project file (its first bytes are not those of a .fip file)");
    const std::uint16_t major = r.u16("the format version");
    const std::uint16_t minor = r.u16("the format version");
    // Only the major version decides: 1.0 and 1.7 are both read. Byte 8 is where the version
    // starts, right after the magic bytes.
    if (major != kMajor)
        r.fail(8,
            "format version " + std::to_string(major) + "." + std::to_string(minor)
                + (major > kMajor ? " is newer than this library reads (" : " is not one this library reads (")
                + std::to_string(kMajor) + ".x); use a newer version of the program");
    r.u32("the header flags"); // 1.x readers ignore flags a later minor version may set
    std::uint64_t at = r.offset();
    const std::uint32_t free_count = r.u32("the free image count");
    const std::uint32_t group_count = r.u32("the group count");
    // Refuses impossible counts before the loops start: 3 free images and 2 groups need at least 3
    // * 60 + 2 * 8 = 196 bytes. The counts are widened first, as the products may exceed 32 bits.
    if (std::uint64_t(free_count) * kMinImageBytes + std::uint64_t(group_count) * kMinGroupBytes > r.remaining())
        r.fail(at,
            std::to_string(free_count) + " free images and " + std::to_string(group_count)
                + " groups cannot fit in the " + std::to_string(r.remaining()) + " bytes left");
    for (std::uint32_t i = 0; i < free_count; ++i)
        _free.push_back(read_image(r, "free image " + std::to_string(i + 1)));
    for (std::uint32_t g = 0; g < group_count; ++g) {
        const std::string where = "group " + std::to_string(g + 1);
        r.need(kMinGroupBytes, where);
        ImageGroup group(text(r, kMaxNameBytes, where + ": the name"));
        const std::string label = where + " '" + group._name + "'";
        at = r.offset();
        const std::uint32_t n = r.u32(label + ": the image count");
        // The same test for one group, now against what the images and groups before it have left.
        if (std::uint64_t(n) * kMinImageBytes > r.remaining())
            r.fail(at,
                label + ": " + std::to_string(n) + " images cannot fit in the " + std::to_string(r.remaining())
                    + " bytes left");
        for (std::uint32_t i = 0; i < n; ++i)
            group.push_back(read_image(r, label + ", image " + std::to_string(i + 1)));
        _groups.push_back(std::move(group));
    }
    if (r.remaining() != 0)
        r.fail(r.offset(), std::to_string(r.remaining()) + " bytes follow the last group; the file is damaged");
}

// Writes the header, the free images and the groups in the order the constructor reads them.
void ImageProject::Save(const std::string& filename) const
{
    detail::BinaryWriter w(filename);
    w.bytes(kMagic, sizeof kMagic);
    w.u16(kMajor);
    w.u16(kMinor);
    w.u32(0);
    if (_free.DequeBase<Image>::size() > 0xFFFFFFFFu || _groups.ListBase<ImageGroup>::size() > 0xFFFFFFFFu)
        throw Error("'" + filename + "': too many images or groups for one file");
    w.u32(std::uint32_t(_free.DequeBase<Image>::size()));
    w.u32(std::uint32_t(_groups.ListBase<ImageGroup>::size()));
    for (const Image& img : _free)
        write_image(w, img);
    for (const ImageGroup& g : _groups) {
        write_text(w, g._name, kMaxNameBytes, "Group name '" + g._name + "'");
        w.u32(std::uint32_t(g.DequeBase<Image>::size()));
        for (const Image& img : g)
            write_image(w, img);
    }
    // Reached only when every string, number and count has passed its check; an exception above
    // leaves the function without committing.
    w.commit();
}

} // namespace Feld
