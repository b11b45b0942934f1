// SPDX-License-Identifier: GPL-3.0-or-later
// Playback handlers of MainWindow: Play, Stop, the stop style, and the playback's reports. The
// session does the procedure; these handlers check what the operator chose, show boxes and log.

#include "ui/MainWindow.h"

#include "device/DeviceSession.h"
#include "device/ImagePlayback.h"
#include "device/SessionPlayback.h"
#include "ui/Prompts.h"
#include "workers/PlaybackController.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>

#include <string>

namespace {

std::string image_name(const FipImageRef& image)
{
    // An unreadable name is as good as none: the operator gets the same box.
    try {
        return image.image_obj.Name();
    } catch (...) {
        return {};
    }
}

} // namespace

void MainWindow::on_play()
{
    // The reset below processes events once; a Play delivered then must not start a second playback.
    if (_playback->active() || _starting_playback || _closing)
        return;
    _starting_playback = true;
    const auto done = qScopeGuard([this] { _starting_playback = false; });

    if (image_table_map()->empty()) {
        _prompts.warning(this, QStringLiteral("Not Ready"), QStringLiteral("Images are not downloaded yet."));
        return;
    }
    const int index = cmb_images->currentIndex();
    const bool valid_index = index >= 0 && index < static_cast<int>(images.size());
    const FipImageRef* image = valid_index ? &images[static_cast<std::size_t>(index)] : nullptr;
    // The device's table is keyed by the name's bytes as the library gave them, which need not be
    // valid UTF-8; the text is only for the operator.
    const std::string key = image ? image_name(*image) : std::string();
    if (key.empty()) {
        _prompts.warning(this, QStringLiteral("Bad Image"), QStringLiteral("Selected image has no Name."));
        return;
    }

    SessionPlayback::Prepared found;
    try {
        found = _session->playback().find(key);
    } catch (const DeviceFailure& failure) {
        if (failure.failure().kind == FailureKind::NotFound)
            _prompts.critical(this, QStringLiteral("Not Found On Device"), QString::fromUtf8(failure.what()));
        return;
    } catch (...) {
        // The table could not be read again: nothing starts, and nothing is said.
        return;
    }

    const PlaybackSettings settings { cmb_clock_source->currentText(), spn_user_clk_khz->value(), spn_ext_div->value(),
        cmb_trigger->currentText(), cmb_stop_style->currentText() };
    _force_reset_from_external(settings);
    // The window may have closed while the reset processed events: start nothing then.
    if (_closing)
        return;

    _play_failure.reset();
    _run_playing = _playback->start(found, image->image_obj, settings);
    _show_state();
}

void MainWindow::_force_reset_from_external(const PlaybackSettings& next)
{
    _playback->force_reset_from_external(next);
}

void MainWindow::on_stop()
{
    if (!_session->playback().can_stop())
        return;
    _log(QStringLiteral("[UI] Stop pressed."));
    _playback->request_stop(cmb_stop_style->currentText());
    _show_state();
}

void MainWindow::on_stop_style_changed(const QString& style)
{
    _log(QStringLiteral("[UI] Stop style -> %1").arg(style));
    try {
        _playback->set_stop_style(style);
    } catch (const std::exception& e) {
        _session->report_to([this](const Report& line) { _log_report(line, FailureBanner::Source::Playback); },
            failure_report(QStringLiteral("[UI] Failed to update stop style: %1").arg(QString::fromUtf8(e.what())),
                failure_of(e)));
    }
}

void MainWindow::_on_playing_state(bool playing)
{
    _run_playing = playing;
    _show_state();
}

void MainWindow::_on_play_finished(bool ok, const QString& message)
{
    const QString line = QStringLiteral("[UI] Playback finished: %1 - %2")
                             .arg(ok ? QStringLiteral("OK") : QStringLiteral("FAIL"), message);
    _log_report(ok ? plain_report(line) : _failure_line(line, std::exchange(_play_failure, std::nullopt), message),
        FailureBanner::Source::Playback);
    if (ok)
        _succeeded(FailureBanner::Source::Playback);
    _run_playing = false;
    _show_state();
}
