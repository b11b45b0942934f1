// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>

/// Every bound the program puts on the device and on its own threads, in one place; the program
/// passes them to what needs them and tests pass shorter ones.
namespace Timeouts {

/// Each of an image's two start-up phases, download and verification.
inline constexpr std::chrono::seconds kImagePhase { 30 };
/// Each step (download, verification) of a compensation table's transfer.
inline constexpr std::chrono::seconds kCompensationStep { 15 };
/// How long a finished worker's thread is given to end before it is kept for later.
inline constexpr std::chrono::milliseconds kThreadWindUp { 2000 };
/// At exit, how long the worker threads still running are given in all.
inline constexpr std::chrono::milliseconds kExitBound { 3000 };

/// `duration` in seconds, as the workers' interfaces take it.
template <class Rep, class Period> constexpr double seconds(std::chrono::duration<Rep, Period> duration)
{
    return std::chrono::duration<double>(duration).count();
}

} // namespace Timeouts
