// SPDX-License-Identifier: GPL-3.0-or-later
// The log and the status bar of MainWindow: the activity log with its failure lines and its saved
// form, and the status fields and play buttons, which show the session's picture of the device.

#include "ui/MainWindow.h"

#include "device/DeviceSession.h"
#include "device/DeviceState.h"
#include "device/FailureWords.h"
#include "device/StatusTexts.h"
#include "ui/ElidedLabel.h"
#include "ui/LogCategories.h"
#include "ui/Prompts.h"
#include "ui/StatusFields.h"
#include "ui/UiColours.h"
#include "workers/PlaybackController.h"

#include <QMenu>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QThread>

void MainWindow::_show_system()
{
    if (_session->trial())
        status_fields->set_system(StatusText::kTrial, true);
    else
        status_fields->set_system(_session->label(), false);
}

void MainWindow::_log(const QString& message) { _log_report(plain_report(message)); }

void MainWindow::_log_report(const Report& report) { _log_report(report, FailureBanner::Source::Other); }

void MainWindow::_show_failure(const Failure& failure, FailureBanner::Source source)
{
    // In trial mode every device action fails alike; the system field says why once for all.
    if (failure.kind == FailureKind::NoDevice)
        return;
    banner->show_failure(failure, source);
}

void MainWindow::_succeeded(FailureBanner::Source source) { banner->clear(source); }

void MainWindow::_log_report(const Report& report, FailureBanner::Source source)
{
    Q_ASSERT(QThread::currentThread() == thread());
    QScrollBar* scroll = log->verticalScrollBar();
    const bool at_bottom = scroll->value() == scroll->maximum();

    // A failure line keeps its text; its colour marks it and its tooltip says what it means.
    QTextCharFormat format;
    if (report.failure) {
        format.setForeground(UiColours::error(log->palette()));
        format.setToolTip(report.failure->words);
    }
    // Inserted as plain text: a line that happens to look like markup must show as written. A
    // device's text of any length shows cut, so the pane stays usable; the mirror gets it whole.
    QTextCursor cursor(log->document());
    cursor.movePosition(QTextCursor::End);
    if (_log_has_lines)
        cursor.insertBlock();
    cursor.insertText(FailureWords::bounded(report.text), format);
    _log_has_lines = true;
    _log_entries.append({ QDateTime::currentDateTime(), report.text });

    if (at_bottom)
        scroll->setValue(scroll->maximum());
    qCInfo(lcActivity).noquote() << report.text;
    if (report.failure) {
        _show_failure(*report.failure, source);
        _show_state();
    }
}

Report MainWindow::_failure_line(const QString& text, const std::optional<Failure>& failure, const QString& words)
{
    if (failure)
        return failure_report(text, *failure);
    Failure plain;
    plain.words = words;
    plain.library_text = words;
    return failure_report(text, plain);
}

void MainWindow::_show_state()
{
    _state_queued->store(false);
    const DeviceState state = _session->state().snapshot();
    const PlaybackState& playback = state.playback;
    using Phase = PlaybackState::Phase;

    btn_play->setEnabled(_dl_succeeded && state.images.phase == ImagesState::Phase::Ready && !_playback->active());
    // Stop stays on while the device may still play: a further press sends the stop again.
    btn_stop->setEnabled(_run_playing || playback.phase == Phase::Stopping || playback.phase == Phase::Unknown);

    switch (playback.phase) {
    case Phase::Playing:
        status_fields->set_images(StatusText::playing(playback.image, playback.clock_source, playback.user_clock_khz,
            playback.ext_divide, playback.trigger_mode));
        break;
    case Phase::Stopping:
        status_fields->set_images(playback.expected_end ? StatusText::stopping(playback.image)
                                                        : StatusText::stopping_on_device_time(playback.image));
        break;
    case Phase::Unknown:
        status_fields->set_images(StatusText::playback_unknown(playback.image), true);
        break;
    case Phase::Idle:
        switch (state.images.phase) {
        case ImagesState::Phase::Waiting:
            status_fields->set_images(StatusText::images_waiting());
            break;
        case ImagesState::Phase::Downloading:
            status_fields->set_images(StatusText::images_downloading(state.images.index, state.images.total));
            break;
        case ImagesState::Phase::Ready:
            status_fields->set_images(StatusText::images_ready());
            break;
        case ImagesState::Phase::Failed:
            status_fields->set_images(StatusText::images_failed(), true);
            break;
        }
        break;
    }

    status_fields->set_compensation(StatusText::compensation(state.compensation));
    status_fields->set_amplifier(
        StatusText::amplifier(state.rf.amplifier, state.rf.rf_channels), !state.rf.amplifier || !state.rf.rf_channels);
    if (state.last_failure && state.last_failure->failure)
        status_fields->set_failure(state.last_failure->failure->words);
}

void MainWindow::_show_log_menu(const QPoint& position)
{
    QMenu* menu = log->createStandardContextMenu(position);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addSeparator();
    menu->addAction(QStringLiteral("Save Log..."), this, &MainWindow::save_log);
    menu->popup(log->viewport()->mapToGlobal(position));
}

void MainWindow::save_log()
{
    const QString path = _prompts.save_file_name(
        this, QStringLiteral("Save Log"), QString(), QStringLiteral("Log files (*.log *.txt);;All files (*)"));
    if (path.isEmpty())
        return;
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        for (const LogEntry& entry : std::as_const(_log_entries)) {
            // With its offset, so that the times stay unambiguous when read elsewhere.
            file.write(entry.when.toOffsetFromUtc(entry.when.offsetFromUtc()).toString(Qt::ISODateWithMs).toUtf8());
            file.write(" ");
            file.write(entry.text.toUtf8());
            file.write("\n");
        }
        if (file.commit())
            return;
    }
    _prompts.critical(this, QStringLiteral("Save Log"),
        QStringLiteral("Could not save the log: %1").arg(file.errorString()), QStringLiteral("File: %1").arg(path));
}
