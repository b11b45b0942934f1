// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <stdexcept>

/// Raised by every device operation in trial mode, where the program holds no system and no
/// device controls. It reaches the operation's usual failure path like any library error.
class NoDeviceError : public std::runtime_error {
public:
    NoDeviceError()
        : std::runtime_error("No device connected (trial mode).")
    {
    }
};

/// Returns `handle` (a smart or plain pointer to a device object) when it holds one, and raises
/// NoDeviceError when it is empty, so that no caller ever dereferences an empty handle.
template <class Handle> const Handle& require_device(const Handle& handle)
{
    if (!handle)
        throw NoDeviceError();
    return handle;
}
