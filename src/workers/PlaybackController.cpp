// SPDX-License-Identifier: GPL-3.0-or-later
#include "workers/PlaybackController.h"

#include "device/DeviceSession.h"
#include "device/Timeouts.h"
#include "workers/PlayWorker.h"
#include "workers/ThreadReaper.h"
#include "workers/WorkerThread.h"

#include <QCoreApplication>
#include <QThread>

#include <utility>

// Gives each playback the session begins its own worker and thread, and returns to idle when that
// worker reports its end. start() fills the two pointers; the end of the playback or hand_over()
// clears them and passes both objects to the reaper, so nothing is deleted here. Stop requests go
// through the session, not the worker.
PlaybackController::PlaybackController(std::shared_ptr<DeviceSession> session, ThreadReaper& reaper, QObject* parent)
    : QObject(parent)
    , _session(std::move(session))
    , _reaper(reaper)
{
    qRegisterMetaType<Report>();
    qRegisterMetaType<Failure>();
}

PlaybackController::~PlaybackController() { hand_over(); }

void PlaybackController::force_reset_from_external(const PlaybackSettings& next)
{
    _session->playback().reset_if_due(
        next, [this](const Report& line) { _report(line); }, [] { QCoreApplication::processEvents(); });
}

bool PlaybackController::start(
    const SessionPlayback::Prepared& found, const Feld::Image& img_obj, const PlaybackSettings& settings)
{
    if (_thread)
        return false;
    std::shared_ptr<ImagePlayback> playback;
    try {
        // Comes before the worker and thread are made, so a refusal leaves nothing to undo and the
        // controller stays idle.
        playback = _session->playback().begin(found, img_obj, settings);
    } catch (const DeviceFailure&) {
        return false;
    }
    _worker = new PlayWorker(std::move(playback));
    _thread = make_worker_thread(_worker);
    // Connected before the thread starts, so no early report is lost. The worker emits on its own
    // thread and this object lives on the GUI thread, so these arrive queued, in the order sent.
    connect(_worker, &PlayWorker::reported, this, &PlaybackController::reported);
    connect(_worker, &PlayWorker::playing_state, this, &PlaybackController::playing_state);
    connect(_worker, &PlayWorker::failed, this, &PlaybackController::failed);
    connect(_worker, &PlayWorker::finished, this, &PlaybackController::_on_worker_finished);
    _report(plain_report(QStringLiteral("[UI] Starting playback (new player instance)...")));
    _thread->start();
    return true;
}

bool PlaybackController::request_stop(const QString& stop_style)
{
    return _session->playback().request_stop(stop_style, [this](const Report& line) { _report(line); });
}

bool PlaybackController::set_stop_style(const QString& stop_style)
{
    return _session->playback().set_stop_style(stop_style);
}

void PlaybackController::request_stop_quietly() noexcept
{
    try {
        // An exception leaving a noexcept function would end the program, hence the catch-all
        // below.
        _session->playback().request_stop(std::nullopt, [](const Report&) {});
    } catch (...) {
        // The window closes all the same.
    }
}

void PlaybackController::hand_over() noexcept
{
    if (!_thread && !_worker)
        return;
    _reaper.adopt(_thread, _worker);
    // Cleared so that a second call, such as the destructor's after an explicit one, hands nothing
    // over twice.
    _thread = nullptr;
    _worker = nullptr;
}

void PlaybackController::_report(const Report& line) { Q_EMIT reported(line); }

void PlaybackController::_on_worker_finished(bool ok, const QString& message)
{
    // Idle before anyone hears of the end, so that a handler of `finished` may start anew; the end
    // is told before the wind-up, which may wait for the thread.
    QThread* thread = std::exchange(_thread, nullptr);
    // The locals hold the old pair while a handler calling start() fills the members with a new
    // one. After hand_over() both are null, and wind_up() then has nothing to do.
    PlayWorker* worker = std::exchange(_worker, nullptr);
    Q_EMIT finished(ok, message);
    _reaper.wind_up(thread, worker, static_cast<int>(Timeouts::kThreadWindUp.count()));
}
