// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/DeviceReport.h"
#include "device/FipImages.h"
#include "device/ImageTableMap.h"

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <vector>

class DeviceSession;

/// Downloads and verifies every image of a project, one after the other, then reads the
/// device's image table: the session's project download (download_project) on a worker thread.
///
/// Move it to a new QThread and connect the thread's `started` to run(); it reports only through
/// its signals, which carry plain values. The first failure ends the whole run. Requesting the
/// thread's interruption ends a wait within one 0.5 s slice (used at shut-down, where the events
/// that would end it may never come).
///
/// Every log line and progress step is also kept in a batch that take_reports() empties; a
/// receiver that cannot keep up with one queued event per report connects to reports_ready()
/// instead of log() and progress() and takes them a batch at a time.
class DownloadAllWorker : public QObject {
    Q_OBJECT

public:
    /// The reports since the last take_reports(), in the order they were made.
    struct Reports {
        QStringList lines;
        /// The latest progress, or -1 for both when none came.
        int done = -1;
        int total = -1;

        bool empty() const { return lines.isEmpty() && total < 0; }
    };

    /// `per_image_timeout_s` bounds each of an image's two phases, download and verification. The
    /// session's model follows the download.
    DownloadAllWorker(std::shared_ptr<DeviceSession> session, std::vector<FipImageRef> images,
        double per_image_timeout_s = 30.0, QObject* parent = nullptr);

    /// The whole download. Worker thread; run once. Never raises: every failure ends in
    /// `finished(false, text, {})`.
    void run();

    /// Empties the batch. Any thread.
    Reports take_reports();

Q_SIGNALS:
    /// One activity-log line.
    void log(const QString& line);
    /// `done` images of `total` are downloaded and verified.
    void progress(int done, int total);
    /// Once, last: true with the device's image table, or false with the failure's text and an
    /// empty map.
    void finished(bool ok, const QString& message, const ImageTableMap& table_map);
    /// What the failure means; sent right before a `finished` with false.
    void failed(const Failure& failure);
    /// The batch was empty and now holds a report. Sent before that report's own signal, so a
    /// receiver that empties the batch then has every report whose signal reached it, and the
    /// last progress before `finished`.
    void reports_ready();

private:
    void _report_line(const QString& line);
    void _report_progress(int done, int total);
    // Adds to the batch under the lock; says when it was empty before.
    template <typename Change> bool _add_report(Change change);

    std::mutex _reports_lock;
    Reports _reports;

    const std::shared_ptr<DeviceSession> _session;
    const std::vector<FipImageRef> images; // image storage is shared, so the copy is cheap
    const double timeout;
};

Q_DECLARE_METATYPE(ImageTableMap)
