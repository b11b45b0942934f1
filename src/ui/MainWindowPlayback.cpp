// SPDX-License-Identifier: GPL-3.0-or-later
// Playback handlers of MainWindow: Play, Stop, the stop style, and the playback's reports.

#include "ui/MainWindow.h"

#include "device/DeviceCall.h"
#include "device/ImagePlayback.h"
#include "device/StatusTexts.h"
#include "ui/Prompts.h"
#include "ui/StatusFields.h"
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

    if (image_table_map.empty()) {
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

    if (!image_table_map.contains(key)) {
        const bool read
            = guard_device_call([this] { image_table_map = build_image_table_map(feld()); }, [](const QString&) {});
        if (!read)
            return;
    }
    const Feld::ImageTableEntry* found = image_table_map.find(key);
    if (!found) {
        _prompts.critical(this, QStringLiteral("Not Found On Device"),
            QStringLiteral("Image '%1' not found in device image table.").arg(QString::fromStdString(key)));
        return;
    }
    const Feld::ImageTableEntry entry = *found;

    const PlaybackSettings settings { cmb_clock_source->currentText(), spn_user_clk_khz->value(), spn_ext_div->value(),
        cmb_trigger->currentText(), cmb_stop_style->currentText() };
    if (_playback->needs_reset_for(settings)) {
        _force_reset_from_external();
        // The window may have closed while the reset processed events: start nothing then.
        if (_closing)
            return;
    }

    btn_play->setEnabled(false);
    btn_stop->setEnabled(true);
    _playing_image = QString::fromStdString(key);
    _playing_status = StatusText::playing(
        _playing_image, settings.clock_source, settings.user_clock_khz, settings.ext_divide, settings.trigger_mode);
    _playback->start(entry, image->image_obj, settings);
}

void MainWindow::_force_reset_from_external() { _playback->force_reset_from_external(image_table_map); }

void MainWindow::on_stop()
{
    if (!_playback->active())
        return;
    _log(QStringLiteral("[UI] Stop pressed."));
    status_fields->set_images(StatusText::stopping(_playing_image));
    guard_device_call([this] { _playback->request_stop(cmb_stop_style->currentText()); }, [](const QString&) {});
}

void MainWindow::on_stop_style_changed(const QString& style)
{
    _log(QStringLiteral("[UI] Stop style -> %1").arg(style));
    guard_device_call([&] { _playback->set_stop_style(style); },
        [this](const QString& error) { _log(QStringLiteral("[UI] Failed to update stop style: %1").arg(error)); });
}

void MainWindow::_on_playing_state(bool playing)
{
    btn_stop->setEnabled(playing);
    if (playing)
        status_fields->set_images(_playing_status);
}

void MainWindow::_on_play_finished(bool ok, const QString& message)
{
    _log(QStringLiteral("[UI] Playback finished: %1 - %2")
             .arg(ok ? QStringLiteral("OK") : QStringLiteral("FAIL"), message));
    btn_play->setEnabled(true);
    btn_stop->setEnabled(false);
    _playing_image.clear();
    status_fields->set_images(StatusText::images_ready());
}
