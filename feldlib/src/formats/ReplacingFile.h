// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Feld::detail {

/// Replaces a file whole or not at all. The data goes to an unnamed file in the target's folder,
/// which the system drops by itself when the process ends before commit(): no signal handler is
/// needed and nothing is left behind. commit() syncs it, links it under a unique name and renames
/// that over the target, so a reader sees either the old file or the whole new one.
///
/// - A target that exists and is not a regular file (a device, a named pipe, a socket, a
///   folder) is refused before anything is opened, with "'<file>': is not a regular file".
/// - A symbolic link stays; the file at its end is replaced.
/// - The new file keeps the old one's permission bits (and, where the process may, its owner);
///   a new one takes 0666 less the umask.
/// - A hard link is split: the path names the new file, the other names keep the old one.
///
/// Every failure raises Feld::Error naming the file and leaves the old file as it was.
class ReplacingFile {
public:
    explicit ReplacingFile(const std::string& path);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    void write(const void* p, std::size_t n);
    void commit();

private:
    [[noreturn]] void _fail(const std::string& what, int err) const;
    void _flush();
    void _discard() noexcept;

    std::string _path;
    std::string _target;
    std::string _named; // only where the folder's filesystem has no unnamed files
    int _fd = -1;
    bool _existed = false;
    mode_t _mode = 0;
    uid_t _uid = 0;
    gid_t _gid = 0;
    std::vector<char> _buffer;
};

} // namespace Feld::detail
