// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/DeviceReport.h"

#include "device/DeviceHandles.h"
#include "device/FailureWords.h"

// Turns whatever a device call raised into values that clients can show and branch on. A caught
// exception goes through failure_of, which yields its fields, and failure_report then pairs them
// with the log line and bounds the words for display. Code that knows the cause raises a
// DeviceFailure, whose fields come through failure_of unchanged.
QString failure_kind_name(FailureKind kind)
{
    switch (kind) {
    case FailureKind::DeviceRefused:
        return QStringLiteral("device refused");
    case FailureKind::NotFound:
        return QStringLiteral("not found");
    case FailureKind::Busy:
        return QStringLiteral("busy");
    case FailureKind::TimeOut:
        return QStringLiteral("time-out");
    case FailureKind::VerifyFailed:
        return QStringLiteral("verify failed");
    case FailureKind::MemoryFull:
        return QStringLiteral("memory full");
    case FailureKind::TransferAborted:
        return QStringLiteral("transfer aborted");
    case FailureKind::BadArgument:
        return QStringLiteral("bad argument");
    case FailureKind::BadFile:
        return QStringLiteral("bad file");
    case FailureKind::NoDevice:
        return QStringLiteral("no device");
    }
    return QStringLiteral("device refused");
}

Report plain_report(const QString& text) { return Report { text, std::nullopt }; }

Report failure_report(const QString& text, Failure failure)
{
    // Words much longer than the bound come from a long device text: they say the length of the
    // whole line, as the line's own cut form does.
    const qsizetype total = failure.words.size() > 2 * FailureWords::kDisplayBound ? text.size() : failure.words.size();
    // `failure` is a by-value copy, so the caller's own words stay uncut.
    failure.words = FailureWords::bounded(failure.words, FailureWords::kDisplayBound, total);
    return Report { text, std::move(failure) };
}

DeviceFailure::DeviceFailure(const QString& text, Failure failure)
    : std::runtime_error(text.toStdString())
    , _failure(std::move(failure))
{
}

Failure failure_of(const std::exception& error)
{
    // Tested first, because what() alone could not give back the kind, phase or other fields.
    if (const auto* failure = dynamic_cast<const DeviceFailure*>(&error))
        return failure->failure();
    const QString text = QString::fromUtf8(error.what());
    Failure failure;
    // Both kinds carry their text in what(), so only the exception's type tells trial mode from a
    // refusal.
    failure.kind = dynamic_cast<const NoDeviceError*>(&error) ? FailureKind::NoDevice : FailureKind::DeviceRefused;
    failure.words = text;
    failure.library_text = text;
    return failure;
}

Failure unknown_failure()
{
    // The kind stays at its default, DeviceRefused, and `library_text` stays empty because there
    // is no text to take.
    Failure failure;
    failure.words = QStringLiteral("Unknown error");
    return failure;
}
