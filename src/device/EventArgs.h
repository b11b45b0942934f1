// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/EventWaiter.h"

#include <QString>

#include <vector>

/// An event's extra values as the activity log shows them: in parentheses, separated by ", ", a
/// single value followed by a comma, no value giving "()": (), (3,), (3, 7).
///
/// Integers are decimal. Real numbers take the shortest form that reads back to the same value:
/// positional with at least one digit after the point from 0.0001 up to below 1e16 (2.0, 0.25,
/// 100000.0), exponent form outside it (1e+16, 1e-05, 1.5e+300); 0.0, -0.0, nan, inf, -inf. A byte block reads as
/// b'...': printable ASCII as itself, backslash and quote escaped, \t \n \r by name and every other byte as \xNN in
/// lower-case hex, so a text reason stays legible and binary data stays exact.
QString format_event_args(const std::vector<EventArg>& args);
/// One byte block as format_event_args writes it: b'...'.
QString format_event_bytes(const Feld::ByteVector& bytes);
