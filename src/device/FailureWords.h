// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/DeviceReport.h"
#include "device/EventWaiter.h"

#include <QString>

/// Texts the window shows beside its log lines, apart from any widget.
namespace FailureWords {

/// The longest text a log line, status field or message box shows as it stands.
inline constexpr qsizetype kDisplayBound = 300;

/// `text` as it may be shown: unchanged up to `bound` characters; longer, its first `bound`
/// characters followed by "... ({total} characters)", so that no device text can make a line or a
/// box the size of a file. `total` is the text's own length unless given. A surrogate pair is never
/// split.
QString bounded(const QString& text, qsizetype bound = kDisplayBound, qsizetype total = -1);

// The start-up download's failures of image `name`, with their plain words (memory full, transfer
// aborted, read-back differs, time-out, interrupted) and the fields the event carried.

/// A download outcome other than DOWNLOAD_FINISHED.
Failure download_failed(const QString& name, const QueuedEvent& event);
/// A VERIFY_FAIL outcome.
Failure verify_failed(const QString& name, const QueuedEvent& event);
/// No outcome of the `phase` ("download" or "verify") within `seconds`.
Failure timed_out(const QString& name, const QString& phase, int seconds);
/// The wait was abandoned before the image was done.
Failure interrupted(const QString& name);

} // namespace FailureWords
