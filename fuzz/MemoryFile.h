// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

/// A file whose whole content is replaced on each Write, for feeding fuzz inputs to readers
/// that take a file name. It lives in memory (memfd) where the system allows, else in the
/// temporary directory, and goes away with the object.
class MemoryFile {
public:
    explicit MemoryFile(const std::string& name);
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    /// Replaces the content. Aborts when it cannot: that is a fault of the harness, never an
    /// input the reader should see.
    void Write(const std::uint8_t* data, std::size_t size);
    /// A name that opens this file.
    const std::string& Path() const { return _path; }

private:
    int _fd = -1;
    std::string _path;
    bool _unlink = false;
};
