#pragma once

#include "device/EventWaiter.h"

#include <QString>

#include <vector>

/// An event's extra values as the activity log shows them: in parentheses, separated by ", ", a
/// single value followed by a comma, no value giving "()": (), (3,), (3, 7).
///
/// Integers are decimal. Real numbers take the shortest form that reads back to the same value,
/// a whole number keeping ".0" (2.0, 0.25, 1e+16, inf, nan). A byte block reads as b'...':
/// printable ASCII as itself, backslash and quote escaped, \t \n \r by name and every other byte
/// as \xNN in lower-case hex, so a text reason stays legible and binary data stays exact.
QString format_event_args(const std::vector<EventArg>& args);
