// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the simulator's journal shows of a compensation table's transfer.

#include <QString>
#include <QStringList>

/// The journal's name of a compensation download object: "CompensationTableDownload(CH3)", or
/// "(ALL)" for channel 0, the global table.
inline QString object(int channel)
{
    return QStringLiteral("CompensationTableDownload(%1)")
        .arg(channel == 0 ? QStringLiteral("ALL") : QStringLiteral("CH%1").arg(channel));
}

/// One awaited step as the journal shows it: four subscriptions, the start, four unsubscriptions.
inline QStringList step_calls(int channel, const QString& start)
{
    static const QStringList events { "DOWNLOAD_FINISHED", "DOWNLOAD_ERROR", "VERIFY_SUCCESS", "VERIFY_FAIL" };
    QStringList calls;
    for (const QString& event : events)
        calls << object(channel) + QStringLiteral(".CompensationTableDownloadEventSubscribe(%1)").arg(event);
    calls << object(channel) + QStringLiteral(".%1()").arg(start);
    for (const QString& event : events)
        calls << object(channel) + QStringLiteral(".CompensationTableDownloadEventUnsubscribe(%1)").arg(event);
    return calls;
}
