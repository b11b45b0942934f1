// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMetaType>
#include <QString>

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>

/// What kind of failure a report carries; clients branch on it instead of reading the text.
enum class FailureKind {
    DeviceRefused, ///< the device or the library raised, or answered with a failure
    NotFound, ///< an image or a system that is not there
    Busy, ///< something that allows one at a time is already running or held
    TimeOut, ///< no outcome within the step's time
    VerifyFailed, ///< the read-back differs from what was sent
    MemoryFull, ///< the device has no room for what was sent
    TransferAborted, ///< the transfer ended part-way
    BadArgument, ///< a value the procedure refuses before it calls the device
    BadFile, ///< a file that cannot be read as what it should be
    NoDevice, ///< trial mode: no system is connected
};

/// The kind as a script or a panel names it: "device refused", "not found", ...
QString failure_kind_name(FailureKind kind);

/// A failure in plain words, with the fields a client needs to present it or act on it.
struct Failure {
    FailureKind kind = FailureKind::DeviceRefused;
    /// What it means for the operator, bounded for display.
    QString words;
    /// The image, table, channel or call that failed; empty when none is named.
    QString subject;
    /// The step under way: "download", "verify", "stop"...; empty when there is only one.
    QString phase;
    std::optional<qint64> bytes_needed;
    std::optional<qint64> bytes_free;
    /// Where a transfer ended or a read-back first differs.
    std::optional<qint64> offset;
    /// The time-out that passed, in whole seconds.
    std::optional<int> seconds;
    /// The library's own text, where the failure came from one.
    QString library_text;

    bool operator==(const Failure&) const = default;
};

/// One activity-log line as a value: its text exactly as the log shows it and, for a line that
/// reports a failure, what the failure means. Nothing parses the text back.
struct Report {
    QString text;
    std::optional<Failure> failure;

    bool is_failure() const { return failure.has_value(); }
    bool operator==(const Report&) const = default;
};

/// Where a procedure hands its reports; called on the procedure's thread.
using ReportSink = std::function<void(const Report&)>;

/// A line that reports no failure.
Report plain_report(const QString& text);
/// A failure line: `failure.words` is bounded for display; when it has to be cut, the count it
/// gives is the whole line's, as the log shows the line cut.
Report failure_report(const QString& text, Failure failure);

/// A failure a procedure raises, carrying its report fields; its what() is the text the operator
/// is shown, as it stands.
class DeviceFailure : public std::runtime_error {
public:
    DeviceFailure(const QString& text, Failure failure);
    const Failure& failure() const { return _failure; }

private:
    Failure _failure;
};

/// The failure fields of anything a device call raised: a DeviceFailure's own, trial mode as
/// NoDevice, anything else as the device refusing with the library's text as the words.
Failure failure_of(const std::exception& error);
/// The same for a raised object that is no std::exception.
Failure unknown_failure();

Q_DECLARE_METATYPE(Report)
Q_DECLARE_METATYPE(Failure)
