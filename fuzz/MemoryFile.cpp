// SPDX-License-Identifier: GPL-3.0-or-later
#include "MemoryFile.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {
// Gives fuzz input a name that a reader can open: an in-memory file reached through /proc/self/fd,
// or a temporary file if memfd_create fails. System call failures in setup or writing abort with
// the errno text.
[[noreturn]] void broken(const char* what)
{
    std::fprintf(stderr, "MemoryFile: %s: %s\n", what, std::strerror(errno));
    std::abort();
}
} // namespace

MemoryFile::MemoryFile(const std::string& name)
{
    _fd = ::memfd_create(name.c_str(), MFD_CLOEXEC);
    if (_fd >= 0) {
        // Opening this name opens the memfd afresh, with its own offset, as a reader expects.
        _path = "/proc/self/fd/" + std::to_string(_fd);
        return;
    }
    std::string templ = (std::filesystem::temp_directory_path() / (name + ".XXXXXX")).string();
    // mkstemp replaces the X characters in place, so templ holds the real name only after this
    // call.
    _fd = ::mkstemp(templ.data());
    if (_fd < 0)
        broken("cannot make a temporary file");
    _path = templ;
    _unlink = true;
}

MemoryFile::~MemoryFile()
{
    ::close(_fd);
    if (_unlink)
        ::unlink(_path.c_str());
}

void MemoryFile::Write(const std::uint8_t* data, std::size_t size)
{
    // Without this, a 10-byte input after a 100-byte one would keep 90 old bytes.
    if (::ftruncate(_fd, 0) != 0)
        broken("cannot truncate");
    std::size_t done = 0;
    while (done < size) {
        // pwrite may store only part, so each turn resumes at done.
        const ssize_t n = ::pwrite(_fd, data + done, size - done, off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            broken("cannot write");
        done += std::size_t(n);
    }
}
