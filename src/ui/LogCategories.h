// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLoggingCategory>

/// Every activity-log line, unchanged (info level, on by default).
Q_DECLARE_LOGGING_CATEGORY(lcActivity)
/// The title and text of every message box (info level, on by default).
Q_DECLARE_LOGGING_CATEGORY(lcPrompt)
/// Start-up milestones (info level, off unless enabled with QT_LOGGING_RULES="ardley.startup.info=true").
Q_DECLARE_LOGGING_CATEGORY(lcStartup)
/// Loading the plotting module: why plots are not available (a warning), and where it was loaded
/// from (debug).
Q_DECLARE_LOGGING_CATEGORY(lcPlots)
