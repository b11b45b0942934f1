// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/FailureWords.h"

#include <feld/Events.h>

#include <QLocale>
#include <QRegularExpression>
#include <QStringView>

#include <algorithm>
#include <array>

namespace {

namespace Events = Feld::DownloadEvents;

QString grouped(qint64 number) { return QLocale(QLocale::English).toString(number); }

QString download_error_words(int code)
{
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

// The download's outcome event, from its "(event=N, args=(...))" form.
QString download_words(const QString& name, int event, const QString& args, bool cut)
{
    static const QRegularExpression one_int(QStringLiteral("^\\((-?\\d+),\\)$"));
    static const QRegularExpression two_ints(QStringLiteral("^\\((-?\\d+), (-?\\d+)\\)$"));
    // Without its end when the text was cut before it.
    static const QRegularExpression int_and_bytes(
        QStringLiteral("^\\((-?\\d+), b'(.*)$"), QRegularExpression::DotMatchesEverythingOption);

    if (event == Events::DOWNLOAD_ERROR) {
        const auto match = one_int.match(args);
        if (match.hasMatch())
            return QStringLiteral("Image '%1' not downloaded: %2.")
                .arg(name, download_error_words(match.captured(1).toInt()));
    } else if (event == Events::DOWNLOAD_FAIL_MEMORY_FULL) {
        const auto match = two_ints.match(args);
        if (match.hasMatch())
            return QStringLiteral("Image memory full: '%1' needs %2 bytes, %3 bytes are free.")
                .arg(name, grouped(match.captured(1).toLongLong()), grouped(match.captured(2).toLongLong()));
    } else if (event == Events::DOWNLOAD_FAIL_TRANSFER_ABORT) {
        const auto match = int_and_bytes.match(args);
        QString reason = match.captured(2);
        if (match.hasMatch() && (cut || reason.endsWith(QLatin1String("')")))) {
            if (!cut)
                reason.chop(2);
            return QStringLiteral("Transfer of '%1' aborted after %2 bytes: %3")
                .arg(name, grouped(match.captured(1).toLongLong()), reason);
        }
    }
    return QStringLiteral("Image '%1' not downloaded: the device sent event %2 %3.").arg(name).arg(event).arg(args);
}

QString verify_words(const QString& name, const QString& args)
{
    static const QRegularExpression two_ints(QStringLiteral("^\\((-?\\d+), (-?\\d+)\\)$"));
    const auto match = two_ints.match(args);
    if (!match.hasMatch())
        return QStringLiteral("Read-back of '%1' differs %2.").arg(name, args);
    const qint64 offset = match.captured(1).toLongLong();
    const qint64 count = match.captured(2).toLongLong();
    if (offset < 0)
        return QStringLiteral("Read-back of '%1' could not be read.").arg(name);
    return QStringLiteral("Read-back of '%1' differs at byte %2 (%3 bytes differ).")
        .arg(name, grouped(offset), grouped(count));
}

// The start-up download's own failure texts; anything else is the library's text as it stands.
QString transfer_words(const QString& text, bool cut)
{
    static const QRegularExpression download_failed(
        QStringLiteral("^\\[DL\\] Download failed '(.*?)' \\(event=(-?\\d+), args=(.*)$"),
        QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression verify_failed(QStringLiteral("^\\[DL\\] Verify failed '(.*)' \\(args=(.*)\\)$"),
        QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression timeout(
        QStringLiteral("^\\[DL\\] Timeout (downloading|verifying) '(.*)' \\((\\d+)s\\)$"),
        QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression interrupted(
        QStringLiteral("^\\[DL\\] Download of '(.*)' interrupted\\.$"), QRegularExpression::DotMatchesEverythingOption);

    if (!text.startsWith(QLatin1String("[DL] ")))
        return text;
    if (const auto match = download_failed.match(text); match.hasMatch()) {
        QString args = match.captured(3);
        if (!cut && args.endsWith(QLatin1Char(')')))
            args.chop(1);
        return download_words(match.captured(1), match.captured(2).toInt(), args, cut);
    }
    if (const auto match = verify_failed.match(text); match.hasMatch())
        return verify_words(match.captured(1), match.captured(2));
    if (const auto match = timeout.match(text); match.hasMatch()) {
        const bool download = match.captured(1) == QLatin1String("downloading");
        return QStringLiteral("Time-out: no %1 result for '%2' within %3 s.")
            .arg(
                download ? QStringLiteral("download") : QStringLiteral("verify"), match.captured(2), match.captured(3));
    }
    if (const auto match = interrupted.match(text); match.hasMatch())
        return QStringLiteral("Download of '%1' was interrupted before it ended.").arg(match.captured(1));
    return text;
}

struct FailureForm {
    QLatin1String start; // the line starts with this
    QLatin1String marker; // and the failure's text follows the first occurrence of this
};

// Every log line that reports a failure, by its fixed part.
constexpr std::array kFailureForms {
    FailureForm { QLatin1String("[Startup] FAIL - "), QLatin1String("[Startup] FAIL - ") },
    FailureForm { QLatin1String("[UI] Playback finished: FAIL - "), QLatin1String("FAIL - ") },
    FailureForm { QLatin1String("[UI] Failed to update stop style: "), QLatin1String("stop style: ") },
    FailureForm { QLatin1String("[AMP] EnableRFChannels not applied: "), QLatin1String("not applied: ") },
    FailureForm { QLatin1String("[AMP] Failed: "), QLatin1String("Failed: ") },
    FailureForm { QLatin1String("[DDS] Failed: "), QLatin1String("Failed: ") },
    FailureForm { QLatin1String("[CH1] Failed: "), QLatin1String("Failed: ") },
    FailureForm { QLatin1String("[CH2] Failed: "), QLatin1String("Failed: ") },
    FailureForm { QLatin1String("[Stop] Stop request failed: "), QLatin1String("failed: ") },
    FailureForm { QLatin1String("[Cfg] Reset nudge failed (non-fatal): "), QLatin1String("(non-fatal): ") },
};

} // namespace

namespace FailureWords {

QString bounded(const QString& text, qsizetype bound)
{
    if (text.size() <= bound)
        return text;
    qsizetype cut = bound;
    if (cut > 0 && text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut) + QStringLiteral("... (%1 characters)").arg(grouped(text.size()));
}

QString breakable(const QString& text, int run)
{
    QString out;
    out.reserve(text.size() + text.size() / std::max(run, 1));
    int length = 0;
    for (const QChar c : text) {
        out.append(c);
        length = c.isSpace() ? 0 : length + 1;
        if (length >= run && !c.isHighSurrogate()) {
            out.append(QChar(0x200B));
            length = 0;
        }
    }
    return out;
}

std::optional<QString> for_line(const QString& line)
{
    // Only the head of a long text is parsed: the words show no more of it, and copying and
    // matching megabytes would stall the window.
    constexpr qsizetype kHead = 2 * kDisplayBound;
    for (const FailureForm& form : kFailureForms) {
        if (!line.startsWith(form.start))
            continue;
        const qsizetype from = line.indexOf(form.marker) + form.marker.size();
        const qsizetype rest = line.size() - from;
        const bool cut = rest > kHead;
        const QString words = transfer_words(line.mid(from, kHead), cut);
        if (!cut)
            return bounded(words);
        qsizetype keep = std::min(words.size(), kDisplayBound);
        if (keep > 0 && words.at(keep - 1).isHighSurrogate())
            --keep;
        // The same length as the log line's cut form says: the whole line's.
        return words.left(keep) + QStringLiteral("... (%1 characters)").arg(grouped(line.size()));
    }
    return std::nullopt;
}

} // namespace FailureWords
