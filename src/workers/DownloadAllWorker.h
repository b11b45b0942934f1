#pragma once

#include "device/FipImages.h"
#include "device/ImageTableMap.h"

#include <QMetaType>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

namespace Feld {
class FeldSystem;
}

/// Downloads and verifies every image of a project, one after the other, then reads the
/// device's image table.
///
/// Move it to a new QThread and connect the thread's `started` to run(); it reports only through
/// its signals, which carry plain values. The first failure ends the whole run. Requesting the
/// thread's interruption ends a wait within one 0.5 s slice (used at shut-down, where the events
/// that would end it may never come).
class DownloadAllWorker : public QObject {
    Q_OBJECT

public:
    /// `per_image_timeout_s` bounds each of an image's two phases, download and verification.
    DownloadAllWorker(std::shared_ptr<Feld::FeldSystem> feld, std::vector<FipImageRef> images,
        double per_image_timeout_s = 30.0, QObject* parent = nullptr);

    /// The whole download. Worker thread; run once. Never raises: every failure ends in
    /// `finished(false, text, {})`.
    void run();

Q_SIGNALS:
    /// One activity-log line.
    void log(const QString& line);
    /// `done` images of `total` are downloaded and verified.
    void progress(int done, int total);
    /// Once, last: true with the device's image table, or false with the failure's text and an
    /// empty map.
    void finished(bool ok, const QString& message, const ImageTableMap& table_map);

private:
    const std::shared_ptr<Feld::FeldSystem> feld;
    const std::vector<FipImageRef> images; // image storage is shared, so the copy is cheap
    const double timeout;
};

Q_DECLARE_METATYPE(ImageTableMap)
