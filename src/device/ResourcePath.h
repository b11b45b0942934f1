// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

/// `relative` joined to the program's resource directory: <prefix>/share/ardley-controller when the
/// program runs installed in <prefix>/bin, otherwise the directory that holds the executable.
/// Needs the application object.
QString resource_path(const QString& relative);
