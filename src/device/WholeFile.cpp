// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/WholeFile.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Builds the new content in a file of its own and puts it in the target's place with one rename.
// open() follows the links to the real target, notes its mode and owner and gets a descriptor in
// the same folder; writeData() fills it; commit() syncs it, names it if it has no name yet and
// renames it. The descriptor and the temporary name are the state the steps share, and _discard()
// gives both up, from the failure paths as from cancel() and the destructor.
constexpr int kMaxLinks = 40;
// Bounds the tries for a free temporary name; only a name already taken leads to another try.
constexpr int kNameAttempts = 100;

// "a/b.txt" gives "a", "b.txt" gives "." and "/b.txt" gives "/", which needs its own case because
// the text before that slash is empty.
QByteArray folder_of(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

// Without a slash lastIndexOf() gives -1, so mid(0) returns the whole path.
QByteArray base_of(const QByteArray& path) { return path.mid(path.lastIndexOf('/') + 1); }

/// The name a save replaces: the end of any symbolic links, or empty with `err`.
QByteArray end_of_links(const QByteArray& path, int& err)
{
    QByteArray at = path;
    // The bound ends a cycle of links: a chain of 39 links still resolves, one of 40 gives ELOOP.
    for (int i = 0; i < kMaxLinks; ++i) {
        struct stat st { };
        // A name that cannot be looked up ends the walk too, so a link to a missing file yields
        // the name where the new file will go. Other lookup errors are left to the stat() in
        // open().
        if (::lstat(at.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return at;
        // readlink() cuts a long text silently, hence the spare byte: with a size of 10 the buffer
        // holds 11, and a result of 11 means the text may be cut. A link that reports size 0 gets
        // 257 bytes.
        QByteArray to(qsizetype(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
        const ssize_t n = ::readlink(at.constData(), to.data(), std::size_t(to.size()));
        if (n < 0 || n >= to.size()) {
            err = n < 0 ? errno : ENAMETOOLONG;
            return {};
        }
        to.truncate(n);
        // A relative link counts from the link's own folder: "/d/l" pointing to "x/y" becomes
        // "/d/x/y".
        at = to.startsWith('/') ? to : folder_of(at) + '/' + to;
    }
    err = ELOOP;
    return {};
}

// The name lies in the target's folder because neither a hard link nor a rename can cross
// filesystems. The process id separates programs and the counter separates calls within one,
// giving for instance ".a.txt.812-0-77.part".
QByteArray unique_name(const QByteArray& target)
{
    static std::atomic<unsigned> counter { 0 };
    static thread_local std::mt19937 random { std::random_device {}() };
    return folder_of(target) + "/." + base_of(target) + '.' + QByteArray::number(qint64(::getpid())) + '-'
        + QByteArray::number(counter++) + '-' + QByteArray::number(quint32(random())) + ".part";
}

} // namespace

WholeFile::WholeFile(const QString& path, QObject* parent)
    : QIODevice(parent)
    , _path(path)
{
}

WholeFile::~WholeFile() { _discard(); }

// Takes the error number by value, since the clean-up before the text is built may change errno.
// Returns false so that callers can return its result directly.
bool WholeFile::_fail(const QString& what, int err)
{
    _discard();
    _failed = true;
    setErrorString(QStringLiteral("'%1': %2 (%3)").arg(_path, what, QString::fromLocal8Bit(std::strerror(err))));
    if (isOpen())
        QIODevice::close();
    return false;
}

// May be called repeatedly: the descriptor goes back to -1 and the name to empty, so a second call
// does nothing.
void WholeFile::_discard()
{
    if (_fd >= 0)
        ::close(_fd);
    _fd = -1;
    if (!_named.isEmpty())
        ::unlink(_named.constData());
    _named.clear();
}

bool WholeFile::open(OpenMode mode)
{
    // Append is refused because the new file starts empty and the old content is not copied into
    // it.
    if (isOpen() || (mode & ReadOnly) || !(mode & WriteOnly) || (mode & (Append | NewOnly | ExistingOnly))) {
        setErrorString(QStringLiteral("'%1': cannot be opened in that mode").arg(_path));
        return false;
    }
    _failed = false;
    int err = 0;
    _target = end_of_links(QFile::encodeName(_path), err);
    if (_target.isEmpty())
        return _fail(QStringLiteral("cannot be written"), err);
    struct stat st { };
    _existed = false;
    if (::stat(_target.constData(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            _failed = true;
            setErrorString(QStringLiteral("'%1': is not a regular file").arg(_path));
            return false;
        }
        _existed = true;
        // Keeps the permission, set-ID and sticky bits and drops the file type: 0100644 becomes
        // 0644.
        _mode = st.st_mode & 07777;
        _uid = st.st_uid;
        _gid = st.st_gid;
    } else if (errno != ENOENT) {
        return _fail(QStringLiteral("cannot be written"), errno);
    }
    const QByteArray folder = folder_of(_target);
    _fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (_fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A filesystem without unnamed files: a named one, removed again on any failure.
        for (int attempt = 0; attempt < kNameAttempts && _fd < 0; ++attempt) {
            _named = unique_name(_target);
            _fd = ::open(_named.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0666);
            if (_fd < 0 && errno != EEXIST)
                break;
        }
        // The last name tried was not created here, so it is forgotten before _discard() could
        // unlink another's file.
        if (_fd < 0)
            _named.clear();
    }
    if (_fd < 0)
        return _fail(QStringLiteral("cannot be written"), errno);
    return QIODevice::open(mode | Unbuffered);
}

qint64 WholeFile::writeData(const char* data, qint64 size)
{
    if (_fd < 0)
        return -1;
    qint64 done = 0;
    // write() may take less than it was given: of 10 bytes it may take 4, and the next turn passes
    // the other 6. An interrupted call is repeated.
    while (done < size) {
        const ssize_t w = ::write(_fd, data + done, std::size_t(size - done));
        if (w < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            _discard();
            // The device stays open after a failed write; this mark is what makes commit() refuse.
            _failed = true;
            setErrorString(
                QStringLiteral("'%1': write failed (%2)").arg(_path, QString::fromLocal8Bit(std::strerror(err))));
            return -1;
        }
        done += w;
    }
    return done;
}

bool WholeFile::commit()
{
    if (!isOpen() || _fd < 0 || _failed) {
        if (!_failed)
            setErrorString(QStringLiteral("'%1': write failed (the file was not open)").arg(_path));
        _discard();
        if (isOpen())
            QIODevice::close();
        return false;
    }
    if (_existed) {
        // Owner first: changing it may clear set-ID bits that the mode then restores.
        if (::fchown(_fd, _uid, _gid) != 0) {
            // Only a privileged process may give a file away; the new one is then the user's.
        }
        if (::fchmod(_fd, _mode) != 0)
            return _fail(QStringLiteral("cannot keep the file's permissions"), errno);
    }
    // The data must be on disk before the rename, or a crash could leave the target's name on an
    // incomplete file.
    if (::fsync(_fd) != 0)
        return _fail(QStringLiteral("write failed"), errno);
    // linkat() cannot replace an existing name, so the unnamed file first gets a free one. The
    // link goes through /proc, or straight from the descriptor when that path is absent.
    if (_named.isEmpty()) {
        const QByteArray proc = "/proc/self/fd/" + QByteArray::number(_fd);
        int err = EEXIST;
        for (int attempt = 0; attempt < kNameAttempts && err == EEXIST; ++attempt) {
            _named = unique_name(_target);
            if (::linkat(AT_FDCWD, proc.constData(), AT_FDCWD, _named.constData(), AT_SYMLINK_FOLLOW) == 0
                || (errno == ENOENT && ::linkat(_fd, "", AT_FDCWD, _named.constData(), AT_EMPTY_PATH) == 0)) {
                err = 0;
                break;
            }
            err = errno;
        }
        if (err != 0) {
            _named.clear();
            return _fail(QStringLiteral("cannot replace the file"), err);
        }
    }
    if (::rename(_named.constData(), _target.constData()) != 0)
        return _fail(QStringLiteral("cannot replace the file"), errno);
    // The temporary name is gone after the rename, so _discard() has only the descriptor left to
    // close.
    _named.clear();
    _discard();
    QIODevice::close();
    // The rename is made durable with the folder; a folder that cannot be synced still holds the
    // new file.
    const int dir = ::open(folder_of(_target).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        if (::fsync(dir) != 0) {
            // Nothing to undo: the new file is in place.
        }
        ::close(dir);
    }
    return true;
}

void WholeFile::cancel()
{
    _discard();
    if (isOpen())
        QIODevice::close();
}

QString WholeFile::write_whole(const QString& path, const QByteArray& data)
{
    WholeFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    // A short write skips commit(), and the destructor then removes the temporary file.
    if (file.write(data) != data.size() || !file.commit())
        return file.errorString();
    return {};
}
