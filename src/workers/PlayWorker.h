// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/ImagePlayback.h"

#include <QObject>
#include <QString>

#include <memory>

namespace Feld {
class FeldSystem;
}

/// Plays one entry of the device's image table on a worker thread, repeating for ever, until asked
/// to stop: the Qt face of ImagePlayback.
///
/// One worker serves one playback: move it to a new QThread, connect the thread's `started` to
/// run(), and drop both after `finished`. It reports only through its signals, which carry plain
/// values. request_stop() and set_stop_style() may be called directly from any thread (the GUI
/// thread does so) while run() is under way.
class PlayWorker : public QObject {
    Q_OBJECT

public:
    /// Stores the arguments; makes no device call. `img_obj` is read only for its clock data.
    PlayWorker(std::shared_ptr<Feld::FeldSystem> feld, Feld::ImageTableEntry entry, Feld::Image img_obj,
        QString clock_source, double user_clock_khz, int ext_divide, QString trigger_mode, QString stop_style,
        QObject* parent = nullptr);
    PlayWorker(std::shared_ptr<Feld::FeldSystem> feld, Feld::ImageTableEntry entry, Feld::Image img_obj,
        PlaybackSettings settings, QObject* parent = nullptr);
    /// Runs a playback the session has begun (SessionPlayback::begin).
    explicit PlayWorker(std::shared_ptr<ImagePlayback> playback, QObject* parent = nullptr);
    ~PlayWorker() override;

    /// The whole playback (see ImagePlayback::run), then `finished`. Worker thread only; run once.
    /// Never raises: every failure ends in `finished(false, text)`.
    void run();

    /// See ImagePlayback::request_stop; a failed Stop is reported by `log`. Any thread.
    void request_stop();

public Q_SLOTS:
    /// Replaces the stop style used by every later Stop. Any thread.
    void set_stop_style(const QString& style);

Q_SIGNALS:
    /// One activity-log line.
    void log(const QString& line);
    /// The same line as a typed report, sent right after `log`.
    void reported(const Report& line);
    /// True once the player is built; false when the playback has ended or failed.
    void playing_state(bool playing);
    /// Once, last: true with "Stopped.", or false with the failure's text.
    void finished(bool ok, const QString& message);
    /// What the failure means; sent right before a `finished` with false.
    void failed(const Failure& failure);

private:
    void _report(const Report& line);

    const std::shared_ptr<ImagePlayback> _playback;
};
