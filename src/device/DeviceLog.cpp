#include "device/DeviceLog.h"

Q_LOGGING_CATEGORY(lcDevice, "ardley.device", QtWarningMsg)
