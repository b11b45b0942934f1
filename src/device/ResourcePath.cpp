// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/ResourcePath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

// Each lookup and where it led, so that an installed copy can be checked from outside:
// QT_LOGGING_RULES="ardley.resources.debug=true".
namespace {
Q_LOGGING_CATEGORY(lcResources, "ardley.resources", QtInfoMsg)
}

// The share directory only has to exist as a directory: a program in /opt/x/bin beside
// /opt/x/share/ardley-controller resolves there, otherwise beside the executable. The result may
// name a missing file; that is only logged, so the caller has to handle it.
QString resource_path(const QString& relative)
{
    const QDir program_dir(QCoreApplication::applicationDirPath());
    const QString installed = program_dir.absoluteFilePath(QStringLiteral("../share/ardley-controller"));
    const bool is_installed = QFileInfo(installed).isDir();
    const QDir base = is_installed ? QDir(installed) : program_dir;
    // cleanPath folds the "bin/.." left by the relative step; an absolute `relative` passes
    // through unjoined.
    const QString path = QDir::cleanPath(base.absoluteFilePath(relative));
    qCDebug(lcResources).noquote() << "resource" << relative << "->" << path
                                   << (QFileInfo::exists(path) ? "(found," : "(missing,")
                                   << (is_installed ? "installed data directory)" : "program directory)");
    return path;
}
