// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/FailureWords.h"

#include "device/EventArgs.h"

#include <feld/Events.h>

#include <QLocale>

#include <variant>

namespace {

namespace Events = Feld::DownloadEvents;

// Each builder checks how many values a device event carries and of what types before it reads
// them, and falls back to a sentence printing the raw values when they don't fit. ints and
// bounded's grouping helper serve several branches, and transfer_failure fills the fields that
// every Failure here shares. Numbers such as an offset or byte counts are then set only in the
// branch whose event or argument supplied them, so a reader of the record must expect them to be
// absent. Nothing is kept between calls.
QString grouped(qint64 number) { return QLocale(QLocale::English).toString(number); }

QString download_error_words(int code)
{
    // Returns a fragment without capital or full stop, because download_failed sets it between a
    // colon and its own full stop.
    switch (code) {
    case Feld::DownloadError::LINK_LOST:
        return QStringLiteral("the link to the system was lost");
    case Feld::DownloadError::REJECTED:
        return QStringLiteral("the device refused the image");
    case Feld::DownloadError::CANCELLED:
        return QStringLiteral("the transfer was cancelled");
    default:
        return QStringLiteral("the device reported error %1").arg(code);
    }
}

// The event's extra values when they are integers only, in their order; nothing otherwise.
std::optional<std::vector<int>> ints(const std::vector<EventArg>& args)
{
    // No values at all give an engaged, empty vector, not nullopt, so callers test the size as
    // well before they index.
    std::vector<int> values;
    for (const EventArg& arg : args) {
        // One value of another type rejects the whole list: {5, 2.0} gives nullopt, not {5}.
        if (!std::holds_alternative<int>(arg))
            return std::nullopt;
        values.push_back(std::get<int>(arg));
    }
    return values;
}

Failure transfer_failure(FailureKind kind, const QString& name, const QString& phase, QString words)
{
    Failure failure;
    failure.kind = kind;
    failure.subject = name;
    failure.phase = phase;
    failure.words = std::move(words);
    return failure;
}

} // namespace

namespace FailureWords {

QString bounded(const QString& text, qsizetype bound, qsizetype total)
{
    // Lengths are UTF-16 units. The suffix comes on top of the bound: 1234 units with a bound of
    // 300 give 300 units and then "... (1,234 characters)".
    if (text.size() <= bound)
        return text;
    qsizetype cut = bound;
    // Cutting after a high surrogate would leave half a character. With a bound of 5 and a pair at
    // indexes 4 and 5, the cut moves back to 4. The test for 0 keeps the index from becoming -1.
    if (cut > 0 && text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut) + QStringLiteral("... (%1 characters)").arg(grouped(total < 0 ? text.size() : total));
}

Failure download_failed(const QString& name, const QueuedEvent& event)
{
    const QString phase = QStringLiteral("download");
    const std::optional<std::vector<int>> values = ints(event.args);
    if (event.message == Events::DOWNLOAD_ERROR && values && values->size() == 1) {
        const int code = values->front();
        // Both texts go into one arg call, which replaces the markers in a single pass, so a "%2"
        // inside the image name stays as it is.
        Failure failure = transfer_failure(FailureKind::DeviceRefused, name, phase,
            QStringLiteral("Image '%1' not downloaded: %2.").arg(name, download_error_words(code)));
        // A lost link or a cancel is the transfer ending part-way, not the device saying no.
        if (code == Feld::DownloadError::LINK_LOST || code == Feld::DownloadError::CANCELLED)
            failure.kind = FailureKind::TransferAborted;
        return failure;
    }
    // The event's order is needed, then free: {200000, 150000} reads "needs 200,000 bytes, 150,000
    // bytes are free".
    if (event.message == Events::DOWNLOAD_FAIL_MEMORY_FULL && values && values->size() == 2) {
        Failure failure = transfer_failure(FailureKind::MemoryFull, name, phase,
            QStringLiteral("Image memory full: '%1' needs %2 bytes, %3 bytes are free.")
                .arg(name, grouped((*values)[0]), grouped((*values)[1])));
        failure.bytes_needed = (*values)[0];
        failure.bytes_free = (*values)[1];
        return failure;
    }
    // The byte block makes ints return nullopt for this event, so the types are checked by
    // position here. The size test must come first, since it guards both indexes.
    if (event.message == Events::DOWNLOAD_FAIL_TRANSFER_ABORT && event.args.size() == 2
        && std::holds_alternative<int>(event.args[0]) && std::holds_alternative<Feld::ByteVector>(event.args[1])) {
        const int offset = std::get<int>(event.args[0]);
        // The reason as the log line writes it, without its b'' quotes.
        const QString reason = format_event_bytes(std::get<Feld::ByteVector>(event.args[1])).mid(2).chopped(1);
        Failure failure = transfer_failure(FailureKind::TransferAborted, name, phase,
            QStringLiteral("Transfer of '%1' aborted after %2 bytes: %3").arg(name, grouped(offset), reason));
        failure.offset = offset;
        failure.library_text = reason;
        return failure;
    }
    // Reached by codes not handled above and also by handled codes whose values have another
    // shape, so an unexpected event still yields a Failure that shows what came.
    return transfer_failure(FailureKind::DeviceRefused, name, phase,
        QStringLiteral("Image '%1' not downloaded: the device sent event %2 %3.")
            .arg(name)
            .arg(event.message)
            .arg(format_event_args(event.args)));
}

Failure verify_failed(const QString& name, const QueuedEvent& event)
{
    const QString phase = QStringLiteral("verify");
    const std::optional<std::vector<int>> values = ints(event.args);
    // The event's code is not looked at: the caller must pass only verify failures. Values of
    // another shape are printed raw and leave the offset unset.
    if (!values || values->size() != 2)
        return transfer_failure(FailureKind::VerifyFailed, name, phase,
            QStringLiteral("Read-back of '%1' differs %2.").arg(name, format_event_args(event.args)));
    const qint64 offset = (*values)[0];
    const qint64 count = (*values)[1];
    // A negative offset is no position but means that the read-back itself failed, so it goes
    // neither into the text nor into the record.
    if (offset < 0)
        return transfer_failure(
            FailureKind::VerifyFailed, name, phase, QStringLiteral("Read-back of '%1' could not be read.").arg(name));
    // For example {1024, 3} reads "differs at byte 1,024 (3 bytes differ)".
    Failure failure = transfer_failure(FailureKind::VerifyFailed, name, phase,
        QStringLiteral("Read-back of '%1' differs at byte %2 (%3 bytes differ).")
            .arg(name, grouped(offset), grouped(count)));
    failure.offset = offset;
    return failure;
}

Failure timed_out(const QString& name, const QString& phase, int seconds)
{
    Failure failure = transfer_failure(FailureKind::TimeOut, name, phase,
        QStringLiteral("Time-out: no %1 result for '%2' within %3 s.").arg(phase, name).arg(seconds));
    failure.seconds = seconds;
    return failure;
}

Failure interrupted(const QString& name)
{
    // The phase stays empty, so the record doesn't tell which step was under way.
    return transfer_failure(FailureKind::TransferAborted, name, QString(),
        QStringLiteral("Download of '%1' was interrupted before it ended.").arg(name));
}

} // namespace FailureWords
