// SPDX-License-Identifier: GPL-3.0-or-later
#include "workers/PlayWorker.h"

#include <QThread>

#include <utility>

// Turns the callbacks of an ImagePlayback into Qt signals, so that receivers on another thread get
// them as queued events. The constructors taking device arguments build the playback and delegate
// to the one taking it ready-made. run() then occupies the worker's thread until the playback
// returns its outcome, while stop requests reach the same shared playback by direct call.
PlayWorker::PlayWorker(std::shared_ptr<Feld::FeldSystem> feld, Feld::ImageTableEntry entry, Feld::Image img_obj,
    QString clock_source, double user_clock_khz, int ext_divide, QString trigger_mode, QString stop_style,
    QObject* parent)
    : PlayWorker(std::move(feld), std::move(entry), std::move(img_obj),
        PlaybackSettings {
            std::move(clock_source), user_clock_khz, ext_divide, std::move(trigger_mode), std::move(stop_style) },
        parent)
{
}

PlayWorker::PlayWorker(std::shared_ptr<Feld::FeldSystem> feld, Feld::ImageTableEntry entry, Feld::Image img_obj,
    PlaybackSettings settings, QObject* parent)
    : PlayWorker(
        std::make_shared<ImagePlayback>(std::move(feld), std::move(entry), std::move(img_obj), std::move(settings)),
        parent)
{
}

PlayWorker::PlayWorker(std::shared_ptr<ImagePlayback> playback, QObject* parent)
    : QObject(parent)
    , _playback(std::move(playback))
{
    // Queued connections store copies of their arguments by meta-type, so both types are
    // registered before a signal can cross threads.
    qRegisterMetaType<Failure>();
    qRegisterMetaType<Report>();
}

PlayWorker::~PlayWorker() = default;

void PlayWorker::run()
{
    Q_ASSERT(QThread::currentThread() == thread());
    const ImagePlayback::Outcome outcome = _playback->run(
        [this](const Report& line) { _report(line); }, [this](bool playing) { Q_EMIT playing_state(playing); });
    // Sent first because a receiver may drop the worker on `finished`.
    if (outcome.failure)
        Q_EMIT failed(*outcome.failure);
    Q_EMIT finished(outcome.ok, outcome.message);
}

void PlayWorker::request_stop()
{
    _playback->request_stop([this](const Report& line) { _report(line); });
}

void PlayWorker::set_stop_style(const QString& style) { _playback->set_stop_style(style); }

void PlayWorker::_report(const Report& line)
{
    Q_EMIT log(line.text);
    Q_EMIT reported(line);
}
