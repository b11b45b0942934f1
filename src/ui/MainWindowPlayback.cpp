// Playback handlers of MainWindow: Play, Stop, the stop style, and the worker's reports.

#include "ui/MainWindow.h"

#include "device/DeviceHandles.h"
#include "ui/Prompts.h"
#include "workers/PlayWorker.h"
#include "workers/ThreadReaper.h"

#include <feld/ImagePlayer.h>
#include <feld/Types.h>
#include <feld/Units.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QThread>

#include <exception>
#include <memory>
#include <stdexcept>

namespace {

constexpr int kThreadWindUpMs = 2000;
constexpr unsigned long kResetSettleMs = 150;
constexpr unsigned long kResetPlayMs = 50;
constexpr double kResetClockKhz = 100.0;

const QString kExternalClock = QStringLiteral("External");
const QString kExternalGate = QStringLiteral("External gate");

QString image_name(const FipImageRef& image)
{
    // An unreadable name is as good as none: the operator gets the same box.
    try {
        return QString::fromStdString(image.image_obj.Name());
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace

void MainWindow::on_play()
{
    // The reset below processes events once; a Play delivered then must not start a second playback.
    if (play_thread || _starting_playback || _closing)
        return;
    _starting_playback = true;
    const auto done = qScopeGuard([this] { _starting_playback = false; });

    if (image_table_map.empty()) {
        _prompts.warning(this, QStringLiteral("Not Ready"), QStringLiteral("Images are not downloaded yet."));
        return;
    }
    const int index = cmb_images->currentIndex();
    const bool valid_index = index >= 0 && index < static_cast<int>(images.size());
    const FipImageRef* image = valid_index ? &images[static_cast<std::size_t>(index)] : nullptr;
    const QString name = image ? image_name(*image) : QString();
    if (name.isEmpty()) {
        _prompts.warning(this, QStringLiteral("Bad Image"), QStringLiteral("Selected image has no Name."));
        return;
    }

    const std::string key = name.toStdString();
    if (!image_table_map.contains(key)) {
        try {
            image_table_map = build_image_table_map(feld());
        } catch (const std::exception&) {
            return;
        }
    }
    const Feld::ImageTableEntry* found = image_table_map.find(key);
    if (!found) {
        _prompts.critical(this, QStringLiteral("Not Found On Device"),
            QStringLiteral("Image '%1' not found in device image table.").arg(name));
        return;
    }
    const Feld::ImageTableEntry entry = *found;

    const QString clock_source = cmb_clock_source->currentText();
    const double user_clock_khz = spn_user_clk_khz->value();
    const int ext_divide = spn_ext_div->value();
    const QString trigger_mode = cmb_trigger->currentText();

    const bool was_external = _last_clock_source == kExternalClock || _last_trigger_mode == kExternalGate;
    const bool goes_internal = clock_source != kExternalClock && trigger_mode != kExternalGate;
    if (was_external && goes_internal) {
        _force_reset_from_external();
        // The window may have closed while the reset processed events: start nothing then.
        if (_closing)
            return;
    }

    play_thread = new QThread;
    play_worker = new PlayWorker(feld(), entry, image->image_obj, clock_source, user_clock_khz, ext_divide, trigger_mode,
        cmb_stop_style->currentText());
    play_worker->moveToThread(play_thread);
    connect(play_thread, &QThread::started, play_worker, &PlayWorker::run);
    connect(play_worker, &PlayWorker::log, this, &MainWindow::_log);
    connect(play_worker, &PlayWorker::playing_state, this, &MainWindow::_on_playing_state);
    connect(play_worker, &PlayWorker::finished, this, &MainWindow::_on_play_finished);

    btn_play->setEnabled(false);
    btn_stop->setEnabled(true);
    _log(QStringLiteral("[UI] Starting playback (new player instance)..."));
    _last_clock_source = clock_source;
    _last_trigger_mode = trigger_mode;
    play_thread->start();
}

void MainWindow::_force_reset_from_external()
{
    _log(QStringLiteral("[Cfg] Forcing reset from EXTERNAL mode..."));
    QCoreApplication::processEvents();
    QThread::msleep(kResetSettleMs);

    // Kept until after the last settle: the reset ends with the player released.
    std::unique_ptr<Feld::ImagePlayer> player;
    try {
        if (image_table_map.empty())
            throw std::runtime_error("The device image table is empty.");
        const Feld::ImageTableEntry& first = image_table_map.begin()->second;
        Feld::ImagePlayerConfiguration cfg;
        cfg.set_int_ext(Feld::PointClock::INTERNAL);
        cfg.set_trig(Feld::ImageTrigger::CONTINUOUS);
        cfg.rpts = Feld::ImageRepeats::NONE;
        player = std::make_unique<Feld::ImagePlayer>(require_device(feld()), first, Feld::kHz(kResetClockKhz));
        player->Config(cfg);
        player->Play(Feld::ImageTrigger::CONTINUOUS);
        QThread::msleep(kResetPlayMs);
        player->Stop(Feld::StopStyle::IMMEDIATELY);
    } catch (const std::exception& e) {
        _log(QStringLiteral("[Cfg] Reset nudge failed (non-fatal): %1").arg(QString::fromUtf8(e.what())));
    }
    QThread::msleep(kResetSettleMs);
}

void MainWindow::on_stop()
{
    if (!play_worker)
        return;
    _log(QStringLiteral("[UI] Stop pressed."));
    try {
        play_worker->set_stop_style(cmb_stop_style->currentText());
    } catch (...) {
    }
    play_worker->request_stop();
}

void MainWindow::on_stop_style_changed(const QString& style)
{
    _log(QStringLiteral("[UI] Stop style -> %1").arg(style));
    if (!play_worker)
        return;
    try {
        play_worker->set_stop_style(style);
    } catch (const std::exception& e) {
        _log(QStringLiteral("[UI] Failed to update stop style: %1").arg(QString::fromUtf8(e.what())));
    }
}

void MainWindow::_on_playing_state(bool playing) { btn_stop->setEnabled(playing); }

void MainWindow::_on_play_finished(bool ok, const QString& message)
{
    _log(QStringLiteral("[UI] Playback finished: %1 - %2")
             .arg(ok ? QStringLiteral("OK") : QStringLiteral("FAIL"), message));
    _reaper->wind_up(play_thread, play_worker, kThreadWindUpMs);
    play_thread = nullptr;
    play_worker = nullptr;
    btn_play->setEnabled(true);
    btn_stop->setEnabled(false);
}

void MainWindow::_request_playback_stop() noexcept
{
    if (!play_worker)
        return;
    try {
        play_worker->request_stop();
    } catch (...) {
        // The window closes all the same.
    }
}
