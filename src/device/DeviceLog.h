// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLoggingCategory>

/// What the device layer has to say about itself, for example an event handler it must keep
/// (warning level, on by default).
Q_DECLARE_LOGGING_CATEGORY(lcDevice)
