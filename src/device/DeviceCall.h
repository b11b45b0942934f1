// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/DeviceReport.h"

#include <QString>

#include <exception>
#include <utility>

/// The text of an error caught while calling the device: the library's own text for a
/// std::exception, a fixed text for anything else.
inline QString device_error_text(const std::exception& error) { return QString::fromUtf8(error.what()); }
inline QString unknown_device_error_text() { return QStringLiteral("Unknown error"); }

/// Runs `call` and hands the text of anything it raises to `on_failure`, so that no error from the
/// device escapes a slot or a thread. Returns true when `call` completed.
///
/// Every handler that calls the device layer goes through this, so that they all treat an
/// unexpected exception type the same way.
template <class Call, class OnFailure> bool guard_device_call(Call&& call, OnFailure&& on_failure)
{
    try {
        std::forward<Call>(call)();
        return true;
    } catch (const std::exception& error) {
        std::forward<OnFailure>(on_failure)(device_error_text(error));
    } catch (...) {
        std::forward<OnFailure>(on_failure)(unknown_device_error_text());
    }
    return false;
}

/// As guard_device_call, handing `on_failure` the text and what the failure is.
template <class Call, class OnFailure> bool guard_reported_call(Call&& call, OnFailure&& on_failure)
{
    try {
        std::forward<Call>(call)();
        return true;
    } catch (const std::exception& error) {
        std::forward<OnFailure>(on_failure)(device_error_text(error), failure_of(error));
    } catch (...) {
        std::forward<OnFailure>(on_failure)(unknown_device_error_text(), unknown_failure());
    }
    return false;
}
