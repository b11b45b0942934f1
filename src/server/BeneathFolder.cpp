// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/BeneathFolder.h"

#include "device/DeviceReport.h"

#include <QString>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Turns a client's file name into an open descriptor or a DeviceFailure that carries the kind, the
// words and the name. The constructor pins the folder with a descriptor, and open() checks the
// name's text, lets the kernel resolve it from that descriptor and then checks the type of what
// was opened. The resulting OpenedFile owns its descriptor and must outlive any use of its path.
[[noreturn]] void refuse(FailureKind kind, const QString& words, const std::string& name)
{
    Failure failure;
    failure.kind = kind;
    failure.words = words;
    failure.subject = QString::fromStdString(name);
    throw DeviceFailure(words, failure);
}

QString quoted(const std::string& name) { return QStringLiteral("'%1'").arg(QString::fromStdString(name)); }

// Compares whole path steps, so "a/../b" and "a/.." are found while "a..b" and "..." pass.
bool has_parent_step(const std::string& relative)
{
    std::size_t start = 0;
    // Without a further slash, find() gives npos and min() makes it the text's length. For "a/.."
    // the second step runs from 2 to 4; start then becomes 5 and ends the loop.
    while (start <= relative.size()) {
        const std::size_t end = std::min(relative.find('/', start), relative.size());
        if (relative.compare(start, end - start, "..") == 0)
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

OpenedFile::~OpenedFile()
{
    // A moved-from object holds -1 and closes nothing.
    if (_fd >= 0)
        ::close(_fd);
}

// Opening this path gives a new, readable descriptor on the same file, which the O_PATH one is
// not.
std::string OpenedFile::proc_path() const { return "/proc/self/fd/" + std::to_string(_fd); }

BeneathFolder::BeneathFolder(const std::string& folder)
    : _folder(folder)
{
    if (folder.empty())
        refuse(FailureKind::BadArgument, QStringLiteral("No file folder is set for this device."), folder);
    _fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (_fd < 0)
        refuse(FailureKind::BadArgument,
            QStringLiteral("The file folder %1 cannot be opened: %2.")
                .arg(quoted(folder), QString::fromUtf8(std::strerror(errno))),
            folder);
}

BeneathFolder::~BeneathFolder()
{
    if (_fd >= 0)
        ::close(_fd);
}

OpenedFile BeneathFolder::open(const std::string& relative) const
{
    // Refused by their text first: these never reach the file system.
    if (relative.empty())
        refuse(FailureKind::BadArgument, QStringLiteral("No file named."), relative);
    if (relative.front() == '/')
        refuse(FailureKind::BadArgument,
            QStringLiteral("%1 is an absolute path: name a file relative to the device's file folder.")
                .arg(quoted(relative)),
            relative);
    if (has_parent_step(relative))
        refuse(FailureKind::BadArgument,
            QStringLiteral("%1 leaves the device's file folder (\"..\").").arg(quoted(relative)), relative);

    // The zeroed fields matter: openat2() refuses a mode when no file is to be created.
    open_how how {};
    how.flags = O_PATH | O_CLOEXEC;
    // Links that stay within the folder are still followed.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, _fd, relative.c_str(), &how, sizeof how);
    if (fd < 0) {
        // Saved at once, as building the texts below may change errno.
        const int error = errno;
        if (error == EXDEV || error == ELOOP)
            refuse(FailureKind::BadArgument,
                QStringLiteral("%1 leaves the device's file folder (a symbolic link out of it).").arg(quoted(relative)),
                relative);
        if (error == ENOENT || error == ENOTDIR)
            refuse(FailureKind::NotFound,
                QStringLiteral("No file %1 in the device's file folder.").arg(quoted(relative)), relative);
        refuse(FailureKind::BadFile,
            QStringLiteral("%1 cannot be opened: %2.").arg(quoted(relative), QString::fromUtf8(std::strerror(error))),
            relative);
    }
    // Owned before the check, so that a refusal below closes the descriptor.
    OpenedFile file(static_cast<int>(fd));
    struct stat info { };
    // Asks the descriptor, not the name, so the answer is about the very file that is returned.
    if (::fstat(static_cast<int>(fd), &info) != 0 || !S_ISREG(info.st_mode))
        refuse(FailureKind::BadFile, QStringLiteral("%1 is not a regular file.").arg(quoted(relative)), relative);
    return file;
}
