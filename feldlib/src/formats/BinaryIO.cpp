// SPDX-License-Identifier: GPL-3.0-or-later
#include "BinaryIO.h"

#include "feld/Error.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Feld::detail {

namespace {
    // Opens regular files and moves numbers between memory and little-endian files. In the reader,
    // typed reads end in bytes(), which checks the length against the size taken at opening and
    // advances the offset only after success. The writer splits numbers into bytes and hands them
    // to its ReplacingFile. This constant decides whether whole word arrays can be copied as they
    // stand or need their bytes swapped.
    constexpr bool kLittle = std::endian::native == std::endian::little;
} // namespace

FileHandle::~FileHandle()
{
    if (_fd >= 0)
        ::close(_fd);
}

FileHandle OpenRegularFile(const std::string& path, std::uint64_t& size)
{
    const auto not_regular = [&path] { return Error("'" + path + "': is not a regular file"); };
    FileHandle fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        // Saved at once, because the stat() below may overwrite errno.
        const int err = errno;
        // a socket cannot be opened at all; it is still no regular file rather than a missing one
        struct stat st { };
        if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            throw not_regular();
        throw Error("'" + path + "': cannot be opened (" + std::strerror(err) + ")");
    }
    struct stat st { };
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        throw not_regular();
    // F_SETFL replaces the whole set of status flags, so the current ones are read first and only
    // O_NONBLOCK is taken out.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        throw Error("'" + path + "': cannot be opened (" + std::strerror(errno) + ")");
    size = std::uint64_t(st.st_size);
    return fd;
}

void PreferHugePages(void* p, std::size_t bytes)
{
    constexpr std::uintptr_t kHuge = std::uintptr_t(2) << 20;
    // The start is rounded up and the end down to 2 MiB, so only whole huge pages inside the block
    // are named. A 4 MiB block at address 3 MiB gives 4 to 6 MiB; a block holding no whole page is
    // skipped.
    const auto begin = (reinterpret_cast<std::uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(kHuge - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

BinaryReader::BinaryReader(const std::string& path)
    : _path(path)
{
    FileHandle fd = OpenRegularFile(path, _size);
    _f.reset(::fdopen(fd.get(), "rb"));
    if (!_f)
        throw Error("'" + path + "': cannot be opened (" + std::strerror(errno) + ")");
    // From here the FILE owns the descriptor and fclose() closes it. Released any earlier, it
    // would leak when fdopen() fails.
    fd.release();
}

void BinaryReader::fail(std::uint64_t at, const std::string& what) const
{
    throw Error("'" + _path + "': byte " + std::to_string(at) + ": " + what);
}

void BinaryReader::need(std::uint64_t n, const std::string& what) const
{
    // Compared with what is left rather than as _pos + n, which could wrap for a huge `n`. As _pos
    // moves only after this check, remaining() cannot go below zero.
    if (remaining() < n)
        fail(_pos,
            "the file ends inside " + what + " (" + std::to_string(n) + " bytes needed, " + std::to_string(remaining())
                + " left)");
}

void BinaryReader::bytes(void* out, std::size_t n, const std::string& what)
{
    need(n, what);
    if (n && std::fread(out, 1, n, _f.get()) != n)
        fail(_pos, "read error in " + what);
    _pos += n;
}

std::uint16_t BinaryReader::u16(const std::string& what)
{
    unsigned char b[2];
    bytes(b, 2, what);
    return std::uint16_t(b[0] | (b[1] << 8));
}

std::uint32_t BinaryReader::u32(const std::string& what)
{
    unsigned char b[4];
    bytes(b, 4, what);
    return std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16) | (std::uint32_t(b[3]) << 24);
}

std::int32_t BinaryReader::i32(const std::string& what) { return std::int32_t(u32(what)); }

std::uint64_t BinaryReader::u64(const std::string& what)
{
    // Two statements fix the order, low half first; within one expression the order of the two
    // reads would be unspecified.
    const std::uint64_t lo = u32(what);
    const std::uint64_t hi = u32(what);
    return lo | (hi << 32);
}

double BinaryReader::f64(const std::string& what)
{
    const std::uint64_t bits = u64(what);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

void BinaryReader::words(std::span<std::uint32_t> out, const std::string& what)
{
    bytes(out.data(), out.size() * 4u, what);
    if constexpr (!kLittle)
        for (auto& w : out)
            w = __builtin_bswap32(w);
}

BinaryWriter::BinaryWriter(const std::string& path)
    : _file(path)
{
}

void BinaryWriter::u16(std::uint16_t v)
{
    const unsigned char b[2] = { std::uint8_t(v), std::uint8_t(v >> 8) };
    bytes(b, 2);
}

void BinaryWriter::u32(std::uint32_t v)
{
    const unsigned char b[4] = { std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24) };
    bytes(b, 4);
}

void BinaryWriter::u64(std::uint64_t v)
{
    u32(std::uint32_t(v));
    u32(std::uint32_t(v >> 32));
}

void BinaryWriter::f64(double v)
{
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    u64(bits);
}

void BinaryWriter::words(std::span<const std::uint32_t> w)
{
    if constexpr (kLittle) {
        bytes(w.data(), w.size() * 4u);
    } else {
        // The caller's words are const, so they are swapped in a copy.
        std::vector<std::uint32_t> tmp(w.begin(), w.end());
        for (auto& x : tmp)
            x = __builtin_bswap32(x);
        bytes(tmp.data(), tmp.size() * 4u);
    }
}

} // namespace Feld::detail
