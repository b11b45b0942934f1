// SPDX-License-Identifier: GPL-3.0-or-later
// The log and the status bar of MainWindow: the activity log with its failure lines and its saved
// form, and the status fields and play buttons, which show the session's picture of the device.

#include "ui/MainWindow.h"

#include "device/DeviceSession.h"
#include "device/DeviceState.h"
#include "device/FailureWords.h"
#include "device/StatusTexts.h"
#include "device/WholeFile.h"
#include "ui/AboutWidget.h"
#include "ui/CompensationWidget.h"
#include "ui/ElidedLabel.h"
#include "ui/LogCategories.h"
#include "ui/Prompts.h"
#include "ui/StatusFields.h"
#include "ui/UiColours.h"
#include "workers/PlaybackController.h"

#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QThread>
#include <QTimer>

void MainWindow::_show_system()
{
    if (_session->trial()) {
        status_fields->set_system(StatusText::kTrial, true);
        return;
    }
    // Named as the About tab names it: the port and the controller's model, which speaks for the
    // system; the scan's label where the About tab could read neither.
    const QString port = about_widget->lbl_conn->text();
    const QString model = about_widget->lbl_device_model->text();
    const QString unread = QStringLiteral("-");
    status_fields->set_system(
        port == unread && model == unread ? _session->label() : StatusText::system(false, port, model), false);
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

void MainWindow::_show_queued_state()
{
    if (!_dl_thread) {
        // Cleared first: a change made after the look below queues another.
        _state_queued->store(false);
        _show_state();
        return;
    }
    // A download changes the model with every image: shown at the pace of its reports, with the
    // flag kept set meanwhile, so that the changes in between wake this thread no more.
    _show_state();
    QTimer::singleShot(kPaceMs, this, [this] {
        _state_queued->store(false);
        if (_session->state().version() != _shown_version)
            _show_queued_state();
    });
}

void MainWindow::_show_state()
{
    const DeviceState state = _session->state().snapshot();
    _shown_version = state.version;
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

    _show_next_play_hints(playback.phase == Phase::Playing || playback.phase == Phase::Stopping);

    status_fields->set_compensation(StatusText::compensation(state.compensation));
    status_fields->set_amplifier(
        StatusText::amplifier(state.rf.amplifier, state.rf.rf_channels), !state.rf.amplifier || !state.rf.rf_channels);
    if (state.last_failure && state.last_failure->failure)
        status_fields->set_failure(state.last_failure->failure->words);
}

void MainWindow::_show_next_play_hints(bool playing)
{
    // The playback under way keeps what it started with: say so where a change would seem to act.
    const QString hint = playing ? kNextPlayHint : QString();
    for (QWidget* control :
        std::initializer_list<QWidget*> { cmb_clock_source, spn_user_clk_khz, spn_ext_div, cmb_trigger })
        control->setToolTip(hint);
    const QString name = cmb_images->currentData(Qt::ToolTipRole).toString();
    cmb_images->setToolTip(playing ? name + QStringLiteral("\n\n") + kNextPlayHint : name);
}

void MainWindow::_show_log_menu(const QPoint& position)
{
    QMenu* menu = log->createStandardContextMenu(position);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addSeparator();
    menu->addAction(QStringLiteral("Save Log..."), this, &MainWindow::save_log);
    menu->popup(log->viewport()->mapToGlobal(position));
}

namespace {

// With its offset, so that the times stay unambiguous when read elsewhere.
QByteArray stamp(const QDateTime& when)
{
    return when.toOffsetFromUtc(when.offsetFromUtc()).toString(Qt::ISODateWithMs).toUtf8();
}

} // namespace

void MainWindow::set_project_file(const QString& path)
{
    _project_file = path;
    status_fields->set_project(path);
}

QString MainWindow::saved_log_header() const
{
    QStringList lines { QStringLiteral("Ardley Controller %1").arg(about_widget->lbl_program_ver->text()) };
    if (_session->trial()) {
        lines << QStringLiteral("System: %1").arg(StatusText::kTrial);
    } else {
        // As the About tab read them, so that saving asks the device nothing.
        lines << QStringLiteral("System: %1  |  %2")
                     .arg(about_widget->lbl_conn->text(), about_widget->lbl_device_model->text());
        const QString shared = about_widget->lbl_device_fw->text();
        lines << (about_widget->lbl_device_fw->isVisibleTo(about_widget)
                ? QStringLiteral("Firmware: %1").arg(shared)
                : QStringLiteral("Firmware: controller %1, synthesiser %2")
                      .arg(about_widget->lbl_ctrl_fw->text(), about_widget->lbl_synth_fw->text()));
    }
    lines << QStringLiteral("Project: %1")
                 .arg(_project_file.isEmpty() ? QStringLiteral("-") : QDir::toNativeSeparators(_project_file));
    if (_log_entries.isEmpty())
        lines << QStringLiteral("Lines: none");
    else
        lines << QStringLiteral("Lines: %1 to %2")
                     .arg(QString::fromUtf8(stamp(_log_entries.first().when)),
                         QString::fromUtf8(stamp(_log_entries.last().when)));
    QString header;
    for (const QString& line : std::as_const(lines))
        header += QStringLiteral("# ") + line + QLatin1Char('\n');
    return header;
}

void MainWindow::save_log()
{
    QString path = _prompts.save_file_name(
        this, QStringLiteral("Save Log"), QString(), QStringLiteral("Log files (*.log *.txt);;All files (*)"));
    if (path.isEmpty())
        return;
    // A name without an ending gets the log's.
    if (QFileInfo(path).suffix().isEmpty())
        path += path.endsWith(QLatin1Char('.')) ? QStringLiteral("log") : QStringLiteral(".log");
    WholeFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        file.write(saved_log_header().toUtf8());
        file.write("\n");
        for (const LogEntry& entry : std::as_const(_log_entries)) {
            file.write(stamp(entry.when));
            file.write(" ");
            file.write(entry.text.toUtf8());
            file.write("\n");
        }
        // Apart from the activity lines: the Compensation tab never writes to the log.
        file.write("\n# Compensation actions\n");
        const auto& actions = comp_widget->action_records();
        if (actions.isEmpty())
            file.write("# none\n");
        for (const CompensationWidget::ActionRecord& action : actions) {
            file.write(stamp(action.when));
            file.write(" ");
            file.write(action.text.toUtf8());
            file.write("\n");
        }
        if (file.commit())
            return;
    }
    _prompts.critical(this, QStringLiteral("Save Log"),
        QStringLiteral("Could not save the log: %1").arg(file.errorString()), QStringLiteral("File: %1").arg(path));
}
