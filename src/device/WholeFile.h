// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QIODevice>
#include <QString>

#include <sys/types.h>

/// A file the program saves, written whole or not at all, used like QSaveFile: open(), write,
/// commit(). The data goes to an unnamed file in the target's folder, which the system drops by
/// itself if the program ends before commit(); commit() syncs it, links it under a unique name
/// and renames that over the target.
///
/// - A target that exists and is not a regular file (a device, a named pipe, a socket, a
///   folder) is refused by open() before anything is opened: "'<file>': is not a regular file".
/// - A symbolic link stays; the file at its end is replaced.
/// - The new file keeps the old one's permission bits; a new one takes 0666 less the umask.
/// - A hard link is split: the path names the new file, the other names keep the old one.
///
/// Any failure leaves the old file as it was; errorString() then says why, naming the file.
/// One thread at a time.
class WholeFile : public QIODevice {
    Q_OBJECT
public:
    explicit WholeFile(const QString& path, QObject* parent = nullptr);
    ~WholeFile() override;

    /// Write-only opening; any other mode is refused.
    bool open(OpenMode mode) override;
    bool isSequential() const override { return true; }
    /// Replaces the target with what was written and closes; false, with errorString(), on failure.
    bool commit();
    /// Gives the written data up, leaving the target as it was.
    void cancel();

    /// Writes `data` to `path` through a WholeFile; an empty text, or why it failed.
    static QString write_whole(const QString& path, const QByteArray& data);

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override;

private:
    bool _fail(const QString& what, int err);
    void _discard();

    QString _path;
    QByteArray _target;
    QByteArray _named;
    int _fd = -1;
    bool _failed = false;
    bool _existed = false;
    mode_t _mode = 0;
    uid_t _uid = 0;
    gid_t _gid = 0;
};
