#include "device/ResourcePath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString resource_path(const QString& relative)
{
    const QDir program_dir(QCoreApplication::applicationDirPath());
    const QString installed = program_dir.absoluteFilePath(QStringLiteral("../share/ardley-controller"));
    const QDir base = QFileInfo(installed).isDir() ? QDir(installed) : program_dir;
    return QDir::cleanPath(base.absoluteFilePath(relative));
}
