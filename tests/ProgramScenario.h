// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The program's whole run on the simulator, in-process, as an operator drives it: the device
// dialog (scan, connect), the project, the start-up download, playbacks with each clock source and
// trigger stopped both ways, the RF controls, a per-channel LUT loaded, downloaded and stored, the
// About tab, and the close. Faults and closes at chosen moments are laid over it by the tests.

#include "LutFiles.h"
#include "RecordingPrompts.h"
#include "SimWorld.h"
#include "app/Startup.h"
#include "ui/AboutWidget.h"
#include "ui/CompensationWidget.h"
#include "ui/DeviceSelectDialog.h"
#include "ui/MainWindow.h"
#include "ui/WrapLabel.h"

#include <feld/Image.h>
#include <feld/sim/Simulator.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMutex>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

/// One run of the scenario and what it left behind.
struct ScenarioRun {
    // What the run does.
    double per_image_timeout_s = 1.0;
    std::chrono::milliseconds comp_step_timeout { 1000 };
    /// Closes the main window right after the journal's n-th entry (counting from 1), or as soon
    /// as it is shown when that entry came earlier; 0 runs the whole scenario.
    int close_after_call = 0;
    /// Closes the main window at the first journal entry of this operation, or when the activity
    /// log gets a line starting with this text (the close is handled where the GUI thread next
    /// processes events: inside a wait that does so).
    QString close_after_op;
    QString close_on_log_prefix;
    /// The project: images with these names (an empty name is allowed).
    QStringList image_names { "ramp", "steps", "plain" };
    /// A project file to use instead of writing one.
    QString project_path;
    /// A LUT file to load instead of the scenario's own.
    QString lut_path;

    // What it left behind.
    int status = -1;
    bool window_opened = false;
    /// The scenario's own steps ran to their end (not cut short by a close).
    bool steps_done = false;
    /// Activity-log lines and prompt texts, as the program wrote them to its logging categories.
    QStringList activity;
    QStringList prompt_lines;
    /// Texts the windows showed in labels: the device dialog's status and the About tab's values.
    QStringList screen_texts;
    RecordingPrompts prompts;
    /// Journal entries seen while the run lasted.
    int calls = 0;
    /// What the program said about its worker threads (a thread left running at exit, one that
    /// ended late).
    QStringList thread_warnings;
    /// Simulated players and device operations still alive after the run.
    int players_left = -1;
    int operations_left = -1;

    /// Set by run_scenario: queues a close of the main window.
    std::function<void()> request_close;

    /// Everything the operator could read: log lines, box texts and titles.
    QString shown() const { return (activity + prompt_lines + screen_texts).join(QLatin1Char('\n')); }
};

namespace scenario_detail {

inline QMutex& capture_lock()
{
    static QMutex lock;
    return lock;
}
inline ScenarioRun*& capture_target()
{
    static ScenarioRun* target = nullptr;
    return target;
}

inline void capture_messages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    Q_UNUSED(type);
    const QByteArray category = context.category ? QByteArray(context.category) : QByteArray();
    QMutexLocker lock(&capture_lock());
    ScenarioRun* run = capture_target();
    if (!run)
        return;
    if (category == "ardley.activity") {
        run->activity << message;
        if (!run->close_on_log_prefix.isEmpty() && message.startsWith(run->close_on_log_prefix) && run->request_close)
            QMetaObject::invokeMethod(qApp, run->request_close, Qt::QueuedConnection);
    } else if (category == "ardley.prompt")
        run->prompt_lines << message;
    else if (category == "ardley.threads")
        run->thread_warnings << message;
}

inline QString write_project(const QTemporaryDir& dir, const QStringList& names)
{
    Feld::ImageProject project;
    int index = 0;
    for (const QString& name : names) {
        Feld::Image image(name.toStdString());
        for (int i = 0; i < 16; ++i)
            image.push_back(Feld::ImagePoint());
        // One image with its own clock rate, one with an external divide, the rest with neither.
        if (index == 0)
            image.SetClockRate(Feld::Frequency(250e3));
        else if (index == 1)
            image.SetExtClockDivide(4);
        project.FreeImageContainer().push_back(image);
        ++index;
    }
    const QString path = dir.filePath(QStringLiteral("scenario.fip"));
    project.Save(path.toStdString());
    return path;
}

struct Play {
    const char* clock;
    const char* trigger;
    const char* stop_style;
    int image;
};

// Each clock source and trigger, both stop styles; the last one leaves an external mode.
constexpr Play kPlays[] = {
    { "Image file clock", "Continuous", "Graceful", 0 },
    { "User defined", "Continuous", "Immediate", 1 },
    { "External", "Continuous", "Graceful", 2 },
    { "Image file clock", "External gate", "Immediate", 1 },
    { "Image file clock", "Continuous", "Graceful", 0 },
};

} // namespace scenario_detail

/// Runs the scenario once in a fresh simulated world of one fast system, SIM0, with the fault
/// rules already added by the caller kept. Returns when the program's run has ended.
inline void run_scenario(ScenarioRun& run)
{
    using namespace scenario_detail;
    constexpr int kStepWaitMs = 5000;

    QTemporaryDir dir;
    const QString project = run.project_path.isEmpty() ? write_project(dir, run.image_names) : run.project_path;
    LutShape shape;
    shape.tables = { 1, 3 };
    const QString lut = run.lut_path.isEmpty() ? write_lut(dir, QStringLiteral("scenario.lut"), shape) : run.lut_path;
    run.prompts.file_answer = project;

    {
        QMutexLocker lock(&capture_lock());
        capture_target() = &run;
    }
    const QtMessageHandler previous = qInstallMessageHandler(capture_messages);

    // Shared with the journal observer, which library threads may still be running briefly after
    // this function has cleared it.
    struct Shared {
        std::atomic<bool> close_requested { false };
        std::atomic<int> calls { 0 };
        int close_after = 0;
        std::string close_after_op;
        QPointer<MainWindow> window; // GUI thread only
    };
    const auto shared = std::make_shared<Shared>();
    shared->close_after = run.close_after_call;
    shared->close_after_op = run.close_after_op.toStdString();
    QPointer<MainWindow>& window = shared->window;
    std::atomic<bool>& close_requested = shared->close_requested;
    const auto request_close = [shared] {
        shared->close_requested = true;
        if (shared->window)
            shared->window->close();
    };
    run.request_close = request_close;
    Feld::Sim::SetJournalObserver([shared, request_close](const Feld::Sim::JournalEntry& entry) {
        const int n = ++shared->calls;
        const bool at_op = !shared->close_after_op.empty() && entry.op == shared->close_after_op;
        if (n == shared->close_after || (at_op && !shared->close_requested.exchange(true))) {
            shared->close_requested = true;
            QMetaObject::invokeMethod(qApp, request_close, Qt::QueuedConnection);
        }
    });

    const DeviceSelector select = [&]() -> DeviceChoice {
        DeviceSelectDialog dialog(run.prompts);
        dialog.show();
        if (!close_requested && dialog.btn_connect->isEnabled() && dialog.cmb_devices->count() > 0) {
            dialog.cmb_devices->setCurrentIndex(0);
            dialog.btn_connect->click();
        }
        run.screen_texts << dialog.lbl_status->text();
        if (dialog.result() != QDialog::Accepted)
            dialog.reject();
        return dialog.outcome();
    };

    StartupOptions options;
    options.per_image_timeout_s = run.per_image_timeout_s;
    options.comp_step_timeout = run.comp_step_timeout;
    options.on_window_shown = [&](MainWindow& shown) {
        window = &shown;
        run.window_opened = true;
        // The driver runs from the event loop, as the operator's presses would.
        QTimer::singleShot(0, &shown, [&] {
            if (close_requested) {
                request_close();
                return;
            }
            MainWindow& w = *window;
            const auto closing = [&] { return close_requested.load() || !window || !window->isVisible(); };
            const auto wait_for = [&](const std::function<bool()>& done) {
                return QTest::qWaitFor([&] { return closing() || done(); }, kStepWaitMs);
            };

            wait_for([&] { return !w.dl_thread() && w.lbl_dl->text().startsWith(QStringLiteral("Startup download")); });

            for (const Play& play : kPlays) {
                if (closing())
                    return;
                if (!w.btn_play->isEnabled())
                    break;
                w.cmb_clock_source->setCurrentText(QString::fromLatin1(play.clock));
                w.cmb_trigger->setCurrentText(QString::fromLatin1(play.trigger));
                w.cmb_stop_style->setCurrentText(QString::fromLatin1(play.stop_style));
                w.cmb_images->setCurrentIndex(play.image % w.cmb_images->count());
                const int plays_before = run.activity.filter(QStringLiteral("[Play]")).size();
                w.btn_play->click();
                if (closing())
                    return;
                if (w.play_worker()) {
                    wait_for([&] {
                        return !w.play_thread() || run.activity.filter(QStringLiteral("[Play]")).size() > plays_before;
                    });
                    if (closing())
                        return;
                    w.btn_stop->click();
                    wait_for([&] { return !w.play_thread(); });
                }
            }
            if (closing())
                return;

            w.sld_dds->setValue(w.sld_dds->value() + 1);
            w.sld_ch1->setValue(w.sld_ch1->value() - 1);
            w.sld_ch2->setValue(w.sld_ch2->value() + 1);
            w.chk_amp->setChecked(true);
            w.chk_amp->setChecked(false);
            if (closing())
                return;

            w.show_page(w.comp_widget);
            run.prompts.file_answer = lut;
            w.comp_widget->btn_load->click();
            if (closing())
                return;
            w.comp_widget->ed_store_name->setText(QStringLiteral("SCN"));
            w.comp_widget->btn_download->click();
            if (closing())
                return;
            w.comp_widget->btn_store->click();
            if (closing())
                return;

            w.show_page(w.about_widget);
            QTest::qWait(1);
            for (const QLabel* label : w.about_widget->findChildren<QLabel*>())
                if (label->isVisibleTo(w.about_widget))
                    run.screen_texts << label->text();
            run.steps_done = true;
            w.close();
        });
    };

    run.status = run_startup(*qApp, run.prompts, select, options);

    Feld::Sim::SetJournalObserver({});
    {
        QMutexLocker lock(&capture_lock());
        run.request_close = nullptr;
    }
    // A close queued by the last calls (the disconnect at exit) finds no window now.
    QCoreApplication::sendPostedEvents(qApp, QEvent::MetaCall);
    qInstallMessageHandler(previous);
    {
        QMutexLocker lock(&capture_lock());
        capture_target() = nullptr;
    }
    run.calls = shared->calls.load();
    // Library threads end their last events shortly after the run; give them that moment.
    (void)QTest::qWaitFor([] { return Feld::Sim::Device("SIM0").OperationsInFlight() == 0; }, 2000);
    run.players_left = Feld::Sim::Device("SIM0").PlayersAlive();
    run.operations_left = Feld::Sim::Device("SIM0").OperationsInFlight();
}
