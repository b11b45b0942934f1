// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ReplacingFile.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <utility>

// Little-endian binary reading and writing with byte offsets in every error.

namespace Feld::detail {

/// A file descriptor, closed with the object.
class FileHandle {
public:
    explicit FileHandle(int fd = -1)
        : _fd(fd)
    {
    }
    ~FileHandle();
    FileHandle(FileHandle&& o) noexcept
        : _fd(std::exchange(o._fd, -1))
    {
    }
    FileHandle& operator=(FileHandle&&) = delete;
    int get() const { return _fd; }
    /// Gives up ownership.
    int release() { return std::exchange(_fd, -1); }

private:
    int _fd;
};

/// Opens `path` for reading and returns it with its size in bytes. Anything but a regular file
/// (a directory, a named pipe, a socket, a device) raises Feld::Error
/// "'<file>': is not a regular file" before any call could wait on it: the open itself does not
/// wait for a pipe's writer, and only a regular file is made blocking again.
FileHandle OpenRegularFile(const std::string& path, std::uint64_t& size);

/// Asks for a large block about to be filled to be backed by huge pages: filling it then takes a
/// few hundred page faults where it would take tens of thousands. Only a hint; where the system
/// gives none, nothing changes.
void PreferHugePages(void* p, std::size_t bytes);

/// Reads a file front to back. Every failure raises Feld::Error as
/// "'<file>': byte <offset>: <what>".
class BinaryReader {
public:
    explicit BinaryReader(const std::string& path);

    std::uint64_t size() const { return _size; }
    std::uint64_t offset() const { return _pos; }
    std::uint64_t remaining() const { return _size - _pos; }
    [[noreturn]] void fail(std::uint64_t at, const std::string& what) const;
    /// Fails unless `n` more bytes exist; `what` names what they would hold.
    void need(std::uint64_t n, const std::string& what) const;

    void bytes(void* out, std::size_t n, const std::string& what);
    std::uint16_t u16(const std::string& what);
    std::uint32_t u32(const std::string& what);
    std::int32_t i32(const std::string& what);
    std::uint64_t u64(const std::string& what);
    double f64(const std::string& what);
    /// Reads `count` little-endian words straight into `out`.
    void words(std::span<std::uint32_t> out, const std::string& what);

private:
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::string _path;
    std::unique_ptr<std::FILE, Closer> _f;
    std::uint64_t _size = 0;
    std::uint64_t _pos = 0;
};

/// Writes through a ReplacingFile: the file is replaced on commit(), and an interrupted or failed
/// write leaves any earlier file as it was.
class BinaryWriter {
public:
    explicit BinaryWriter(const std::string& path);

    void bytes(const void* p, std::size_t n) { _file.write(p, n); }
    void u16(std::uint16_t v);
    void u32(std::uint32_t v);
    void i32(std::int32_t v) { u32(std::uint32_t(v)); }
    void u64(std::uint64_t v);
    void f64(double v);
    void words(std::span<const std::uint32_t> w);
    void commit() { _file.commit(); }

private:
    ReplacingFile _file;
};

} // namespace Feld::detail
