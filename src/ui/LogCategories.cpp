// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/LogCategories.h"

// Defines the logging categories, each with the least severe level it emits unless logging rules
// override it.
Q_LOGGING_CATEGORY(lcActivity, "ardley.activity", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPrompt, "ardley.prompt", QtInfoMsg)
Q_LOGGING_CATEGORY(lcStartup, "ardley.startup", QtWarningMsg)
Q_LOGGING_CATEGORY(lcPlots, "ardley.plots", QtWarningMsg)
