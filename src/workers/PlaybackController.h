// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/DeviceReport.h"
#include "device/ImagePlayback.h"
#include "device/SessionPlayback.h"

#include <QObject>
#include <QString>

#include <memory>

class DeviceSession;
class PlayWorker;
class ThreadReaper;
class QThread;

/// The window's side of the session's playback: the worker thread each playback runs on, the
/// hand-over of its reports, and the wind-up of a finished worker through the reaper. The session
/// does the procedure (SessionPlayback); this object only chooses the thread.
///
/// GUI thread only. Reports through its signals, each emitted on the GUI thread.
class PlaybackController : public QObject {
    Q_OBJECT

public:
    /// `reaper` must outlive the controller while a playback runs.
    PlaybackController(std::shared_ptr<DeviceSession> session, ThreadReaper& reaper, QObject* parent = nullptr);
    ~PlaybackController() override;

    /// The running playback's thread and worker, or null.
    QThread* play_thread() const { return _thread; }
    PlayWorker* play_worker() const { return _worker; }
    bool active() const { return _thread != nullptr; }

    /// Runs the session's reset out of the external modes when `next` leaves them; the GUI
    /// processes its events once, after the first line. The window may close meanwhile; the caller
    /// checks before going on.
    void force_reset_from_external(const PlaybackSettings& next);

    /// Begins the session's playback of `found` and runs it on a new worker thread. Does nothing
    /// while one is active, and returns false then or when the session refuses (another client's
    /// playback runs). `reported` carries the start line after the worker exists and before its
    /// thread starts.
    bool start(const SessionPlayback::Prepared& found, const Feld::Image& img_obj, const PlaybackSettings& settings);

    /// Asks the session to stop the playback in `stop_style` (the running one, or the last one
    /// while the device may still play it). False when there was nothing to stop.
    bool request_stop(const QString& stop_style);
    /// Passes a new stop style to the running playback; false without one.
    bool set_stop_style(const QString& stop_style);
    /// Asks the running playback to stop, passing over any failure (at close).
    void request_stop_quietly() noexcept;
    /// Hands the running worker and thread, if any, to the reaper to be kept until they end.
    void hand_over() noexcept;

Q_SIGNALS:
    /// One activity-log line, as a typed report.
    void reported(const Report& line);
    void playing_state(bool playing);
    /// The playback ended; its worker is handed to the reaper right after.
    void finished(bool ok, const QString& message);
    /// What a failed playback's failure means; right before its `finished`.
    void failed(const Failure& failure);

private:
    void _on_worker_finished(bool ok, const QString& message);
    void _report(const Report& line);

    const std::shared_ptr<DeviceSession> _session;
    ThreadReaper& _reaper;
    QThread* _thread = nullptr;
    PlayWorker* _worker = nullptr;
};
