// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>

/// Texts the window shows beside its log lines, apart from any widget.
namespace FailureWords {

/// The longest text a log line, status field or message box shows as it stands.
inline constexpr qsizetype kDisplayBound = 300;

/// `text` as it may be shown: unchanged up to `bound` characters; longer, its first `bound`
/// characters followed by "... ({total} characters)", so that no device text can make a line or a
/// box the size of a file. A surrogate pair is never split.
QString bounded(const QString& text, qsizetype bound = kDisplayBound);

/// `text` with a zero-width space after every `run` characters of an unbroken run, so that a label
/// can wrap a word without spaces; texts without such runs stay exactly as they are.
QString breakable(const QString& text, int run = 40);

/// What an activity-log line means, when it reports a failure: the start-up download's failures in
/// plain words (memory full, transfer aborted, read-back differs, time-out, interrupted), every other
/// failure line as the library's own text. Nothing for lines that report no failure. The result is
/// bounded; when the line is too long to be read whole, it ends with the line's length.
std::optional<QString> for_line(const QString& line);

} // namespace FailureWords
