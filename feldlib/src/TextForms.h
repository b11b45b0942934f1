// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "feld/Units.h"

#include <string>

// How the journal writes arguments.

namespace Feld::detail {

/// The shortest form that reads back to the same value; a whole number keeps ".0".
std::string Num(double v);
/// In double quotes, with quotes and backslashes escaped by a backslash, and control characters
/// written as \\n, \\r, \\t or \\xNN (NN in capital hex), so that a text never breaks a line.
std::string Quote(const std::string& s);
/// The channel's number, or "ALL".
std::string Chan(RFChannel c);
const char* Bool(bool b);
std::string DownloadEventName(int code);
std::string CompensationEventName(int code);

} // namespace Feld::detail
