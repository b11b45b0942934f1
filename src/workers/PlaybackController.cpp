// SPDX-License-Identifier: GPL-3.0-or-later
#include "workers/PlaybackController.h"

#include "device/Timeouts.h"
#include "workers/PlayWorker.h"
#include "workers/ThreadReaper.h"
#include "workers/WorkerThread.h"

#include <QCoreApplication>
#include <QThread>

#include <utility>

PlaybackController::PlaybackController(std::shared_ptr<Feld::FeldSystem> feld, ThreadReaper& reaper, QObject* parent)
    : QObject(parent)
    , _feld(std::move(feld))
    , _reaper(reaper)
{
}

PlaybackController::~PlaybackController() { hand_over(); }

bool PlaybackController::needs_reset_for(const PlaybackSettings& next) const
{
    return needs_external_reset(_last_was_external, next);
}

void PlaybackController::force_reset_from_external(const ImageTableMap& table)
{
    ::force_reset_from_external(
        _feld, table, [this](const QString& line) { Q_EMIT log(line); }, [] { QCoreApplication::processEvents(); });
}

void PlaybackController::start(
    const Feld::ImageTableEntry& entry, const Feld::Image& img_obj, const PlaybackSettings& settings)
{
    if (_thread)
        return;
    _worker = new PlayWorker(_feld, entry, img_obj, settings);
    _thread = make_worker_thread(_worker);
    connect(_worker, &PlayWorker::log, this, &PlaybackController::log);
    connect(_worker, &PlayWorker::playing_state, this, &PlaybackController::playing_state);
    connect(_worker, &PlayWorker::finished, this, &PlaybackController::_on_worker_finished);
    Q_EMIT log(QStringLiteral("[UI] Starting playback (new player instance)..."));
    _last_was_external = settings.uses_external();
    _thread->start();
}

void PlaybackController::request_stop(const QString& stop_style)
{
    if (!_worker)
        return;
    _worker->set_stop_style(stop_style);
    _worker->request_stop();
}

bool PlaybackController::set_stop_style(const QString& stop_style)
{
    if (!_worker)
        return false;
    _worker->set_stop_style(stop_style);
    return true;
}

void PlaybackController::request_stop_quietly() noexcept
{
    if (!_worker)
        return;
    try {
        _worker->request_stop();
    } catch (...) {
        // The window closes all the same.
    }
}

void PlaybackController::hand_over() noexcept
{
    if (!_thread && !_worker)
        return;
    _reaper.adopt(_thread, _worker);
    _thread = nullptr;
    _worker = nullptr;
}

void PlaybackController::_on_worker_finished(bool ok, const QString& message)
{
    // Idle before anyone hears of the end, so that a handler of `finished` may start anew; the end
    // is told before the wind-up, which may wait for the thread.
    QThread* thread = std::exchange(_thread, nullptr);
    PlayWorker* worker = std::exchange(_worker, nullptr);
    Q_EMIT finished(ok, message);
    _reaper.wind_up(thread, worker, static_cast<int>(Timeouts::kThreadWindUp.count()));
}
