// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/ImagePlayback.h"
#include "device/ImageTableMap.h"

#include <QObject>
#include <QString>

#include <memory>

class PlayWorker;
class ThreadReaper;
class QThread;

namespace Feld {
class FeldSystem;
}

/// Owns the playback: its worker and thread, the reset out of the device's latched external modes,
/// and the wind-up of a finished worker through the reaper. One playback at a time.
///
/// GUI thread only. Reports through its signals, each emitted on the GUI thread.
class PlaybackController : public QObject {
    Q_OBJECT

public:
    /// `reaper` must outlive the controller while a playback runs.
    PlaybackController(std::shared_ptr<Feld::FeldSystem> feld, ThreadReaper& reaper, QObject* parent = nullptr);
    ~PlaybackController() override;

    /// The running playback's thread and worker, or null.
    QThread* play_thread() const { return _thread; }
    PlayWorker* play_worker() const { return _worker; }
    bool active() const { return _thread != nullptr; }

    /// True when the last playback started used an external clock or trigger and `next` uses
    /// neither: the device keeps external modes latched until it is reset.
    bool needs_reset_for(const PlaybackSettings& next) const;

    /// Resets the device out of external mode: logs, lets the GUI process its events once, settles,
    /// nudges the device with the first entry of `table` (see reset_from_external) and settles again.
    /// The window may close meanwhile; the caller checks before going on.
    void force_reset_from_external(const ImageTableMap& table);

    /// Starts a playback of `entry` on a new worker thread. Does nothing while one is active.
    /// `log` carries the start line after the worker exists and before its thread starts.
    void start(const Feld::ImageTableEntry& entry, const Feld::Image& img_obj, const PlaybackSettings& settings);

    /// Sets the stop style and asks the running playback to stop. Does nothing without one.
    void request_stop(const QString& stop_style);
    /// Passes a new stop style to the running playback; false without one.
    bool set_stop_style(const QString& stop_style);
    /// Asks the running playback to stop, passing over any failure (at close).
    void request_stop_quietly() noexcept;
    /// Hands the running worker and thread, if any, to the reaper to be kept until they end.
    void hand_over() noexcept;

Q_SIGNALS:
    void log(const QString& line);
    void playing_state(bool playing);
    /// The playback ended; its worker is handed to the reaper right after.
    void finished(bool ok, const QString& message);

private:
    void _on_worker_finished(bool ok, const QString& message);

    const std::shared_ptr<Feld::FeldSystem> _feld;
    ThreadReaper& _reaper;
    QThread* _thread = nullptr;
    PlayWorker* _worker = nullptr;
    bool _last_was_external = false;
};
