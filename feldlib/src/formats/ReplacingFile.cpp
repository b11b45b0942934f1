// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReplacingFile.h"

#include "feld/Error.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace Feld::detail {

namespace {
    constexpr std::size_t kBufferBytes = std::size_t(1) << 16;
    // Bounds the walk in end_of_links(), so that links pointing at each other end in ELOOP instead
    // of looping for good.
    constexpr int kMaxLinks = 40;

    // The folder that holds the name: "a.txt" gives ".", "/a" gives "/" and "/x/y" gives "/x". The
    // root needs its own case, since cutting at slash 0 would leave an empty string.
    std::string folder_of(const std::string& path)
    {
        const auto slash = path.rfind('/');
        if (slash == std::string::npos)
            return ".";
        return slash == 0 ? "/" : path.substr(0, slash);
    }

    std::string base_of(const std::string& path)
    {
        const auto slash = path.rfind('/');
        return slash == std::string::npos ? path : path.substr(slash + 1);
    }

    /// Follows symbolic links to the name that is to be replaced; a dangling link gives the
    /// name it points to, which is then created.
    std::string end_of_links(const std::string& path, int& err)
    {
        std::string at = path;
        for (int i = 0; i < kMaxLinks; ++i) {
            struct stat st { };
            if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
                return at;
            // One byte more than the reported length: readlink() cuts silently, so a completely
            // filled buffer is the sign that the link may be longer. Links that report size 0 get
            // 257 bytes.
            std::string to(std::size_t(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
            const ssize_t n = ::readlink(at.c_str(), to.data(), to.size());
            if (n < 0 || std::size_t(n) >= to.size()) {
                err = n < 0 ? errno : ENAMETOOLONG;
                return {};
            }
            to.resize(std::size_t(n));
            // A relative link counts from the folder of the link, not from the working directory:
            // "/a/b" pointing to "c" gives "/a/c".
            at = to.starts_with('/') ? to : folder_of(at) + "/" + to;
        }
        err = ELOOP;
        return {};
    }

    int write_all(int fd, const char* p, std::size_t n)
    {
        while (n > 0) {
            // write() may take fewer bytes than asked, so the pointer and the count move on by
            // what was taken; an interrupted call is repeated with both unchanged.
            const ssize_t w = ::write(fd, p, n);
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            p += w;
            n -= std::size_t(w);
        }
        return 0;
    }
} // namespace

// Opens a new file beside the target and leaves the target itself alone. write() fills the new
// file through _buffer, and only commit() puts it under the target's name; destruction without a
// commit drops it. Links are resolved first, so that the final rename replaces the file they lead
// to and not the link.
ReplacingFile::ReplacingFile(const std::string& path)
    : _path(path)
{
    int err = 0;
    _target = end_of_links(path, err);
    if (_target.empty())
        _fail("cannot be written", err);
    struct stat st { };
    if (::stat(_target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode))
            throw Error("'" + _path + "': is not a regular file");
        _existed = true;
        _mode = st.st_mode & 07777;
        _uid = st.st_uid;
        _gid = st.st_gid;
    } else if (errno != ENOENT) {
        _fail("cannot be written", errno);
    }
    // The new file is made in the target's own folder because rename() cannot move a file between
    // filesystems.
    const std::string folder = folder_of(_target);
    _fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (_fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A filesystem without unnamed files: a named one, removed again on any failure.
        static std::atomic<unsigned> counter { 0 };
        for (int attempt = 0; attempt < 100 && _fd < 0; ++attempt) {
            _named = folder + "/." + base_of(_target) + "." + std::to_string(::getpid()) + "-"
                + std::to_string(counter++) + ".part";
            // O_EXCL refuses a name that is already there, so no other file is opened by mistake;
            // EEXIST leads to the next counter value, while any other error ends the attempts.
            _fd = ::open(_named.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0666);
            if (_fd < 0 && errno != EEXIST)
                break;
        }
        if (_fd < 0)
            _named.clear();
    }
    if (_fd < 0)
        _fail("cannot be written", errno);
    _buffer.reserve(kBufferBytes);
}

ReplacingFile::~ReplacingFile() { _discard(); }

// Gives up the descriptor and any temporary name. Both members are reset, so a repeated call does
// nothing, and _fd at -1 makes later write() and commit() calls throw. Since close() and unlink()
// can change errno, callers save the error beforehand.
void ReplacingFile::_discard() noexcept
{
    if (_fd >= 0)
        ::close(_fd);
    _fd = -1;
    if (!_named.empty())
        ::unlink(_named.c_str());
    _named.clear();
}

void ReplacingFile::_fail(const std::string& what, int err) const
{
    throw Error("'" + _path + "': " + what + " (" + std::strerror(err) + ")");
}

void ReplacingFile::_flush()
{
    if (const int err = write_all(_fd, _buffer.data(), _buffer.size())) {
        _discard();
        _fail("write failed", err);
    }
    _buffer.clear();
}

void ReplacingFile::write(const void* p, std::size_t n)
{
    if (_fd < 0)
        throw Error("'" + _path + "': write failed (the file was already given up)");
    const char* c = static_cast<const char*>(p);
    // With 60000 bytes held, 5000 more still fit into 65536 and are only copied; 10000 more would
    // not, so the 60000 are written out first and the 10000 start the next fill.
    if (_buffer.size() + n <= kBufferBytes) {
        _buffer.insert(_buffer.end(), c, c + n);
        return;
    }
    _flush();
    // A block at least as large as the buffer goes straight to the descriptor. The flush above
    // must come first, or these bytes would land ahead of earlier ones.
    if (n >= kBufferBytes) {
        if (const int err = write_all(_fd, c, n)) {
            _discard();
            _fail("write failed", err);
        }
        return;
    }
    _buffer.insert(_buffer.end(), c, c + n);
}

void ReplacingFile::commit()
{
    if (_fd < 0)
        throw Error("'" + _path + "': write failed (the file was already given up)");
    _flush();
    if (_existed) {
        // Owner first: changing it may clear set-ID bits that the mode then restores.
        if (::fchown(_fd, _uid, _gid) != 0) {
            // Only a privileged process may give a file away; the new one is then the caller's.
        }
        if (::fchmod(_fd, _mode) != 0) {
            const int err = errno;
            _discard();
            _fail("cannot keep the file's permissions", err);
        }
    }
    // The contents must reach the disk before the rename; otherwise a crash could leave the
    // target's name on a file whose data was never stored.
    if (::fsync(_fd) != 0) {
        const int err = errno;
        _discard();
        _fail("write failed", err);
    }
    const std::string folder = folder_of(_target);
    // An unnamed file needs a name before it can be renamed, and linkat() does not overwrite an
    // existing one. It is therefore linked under a temporary name first, with a new name tried on
    // each EEXIST.
    if (_named.empty()) {
        static std::atomic<unsigned> counter { 0 };
        std::random_device random;
        const std::string proc = "/proc/self/fd/" + std::to_string(_fd);
        int err = EEXIST;
        for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
            _named = folder + "/." + base_of(_target) + "." + std::to_string(::getpid()) + "-"
                + std::to_string(counter++) + "-" + std::to_string(random()) + ".part";
            err = 0;
            if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, _named.c_str(), AT_SYMLINK_FOLLOW) == 0)
                break;
            err = errno;
            // Without /proc, a process allowed to may link the descriptor itself.
            if (err == ENOENT && ::linkat(_fd, "", AT_FDCWD, _named.c_str(), AT_EMPTY_PATH) == 0) {
                err = 0;
                break;
            }
            err = errno;
        }
        if (err != 0) {
            // The last name tried was not created here and may belong to another file, so it is
            // cleared before _discard() could unlink it.
            _named.clear();
            _discard();
            _fail("cannot replace the file", err);
        }
    }
    // rename() swaps the name in one step: whoever opens the target gets either the old file or
    // the complete new one. On failure _named is still set, so _discard() removes the temporary
    // file.
    if (::rename(_named.c_str(), _target.c_str()) != 0) {
        const int err = errno;
        _discard();
        _fail("cannot replace the file", err);
    }
    // The temporary name is gone after the rename, so it is forgotten first and _discard() only
    // closes the descriptor.
    _named.clear();
    _discard();
    // The rename itself is made durable with the folder; a folder that cannot be synced still
    // holds the new file.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        if (::fsync(dir) != 0) {
            // Nothing to undo: the new file is in place.
        }
        ::close(dir);
    }
}

} // namespace Feld::detail
