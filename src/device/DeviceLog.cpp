// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/DeviceLog.h"

// Defines the device layer's logging category, silent below warning level by default.
Q_LOGGING_CATEGORY(lcDevice, "ardley.device", QtWarningMsg)
