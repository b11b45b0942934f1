// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

/// A file opened beneath the folder, held open while the library reads it through proc_path().
class OpenedFile {
public:
    explicit OpenedFile(int fd)
        : _fd(fd)
    {
    }
    ~OpenedFile();
    OpenedFile(OpenedFile&& other) noexcept
        : _fd(other._fd)
    {
        other._fd = -1;
    }
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;
    OpenedFile& operator=(OpenedFile&&) = delete;

    /// "/proc/self/fd/N": the file that was checked, whatever happens to its name since.
    std::string proc_path() const;

private:
    int _fd;
};

/// The one folder a device reads client-named files from. A client names a file by a path relative
/// to it; a name that leaves it (an absolute path, "..", a symbolic link out of it) or that names
/// anything but a regular file is refused. The file is opened beneath the folder's own descriptor
/// (openat2 with RESOLVE_BENEATH), so that no name swapped in between the check and the read is
/// followed out of it.
class BeneathFolder {
public:
    /// Opens `folder`. Raises DeviceFailure (BadArgument) when it is no folder that can be opened.
    explicit BeneathFolder(const std::string& folder);
    ~BeneathFolder();
    BeneathFolder(const BeneathFolder&) = delete;
    BeneathFolder& operator=(const BeneathFolder&) = delete;

    /// The regular file `relative` names beneath the folder, opened as a path only (no read, so a
    /// pipe or device never blocks or answers). Raises DeviceFailure (BadArgument) for a name that
    /// leaves the folder, (NotFound) for a file that is not there and (BadFile) for one that is no
    /// regular file.
    OpenedFile open(const std::string& relative) const;

    const std::string& folder() const { return _folder; }

private:
    std::string _folder;
    int _fd = -1;
};
