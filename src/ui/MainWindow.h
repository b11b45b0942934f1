// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/DeviceReport.h"
#include "device/FipImages.h"
#include "device/ImageTableMap.h"
#include "device/Timeouts.h"
#include "ui/FailureBanner.h"
#include "workers/DownloadAllWorker.h"

#include <feld/Units.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QMainWindow>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class AboutWidget;
class CompensationWidget;
class DeviceSession;
class PlaybackController;
class PlayWorker;
class Prompts;
class StatusFields;
struct PlaybackSettings;
class ThreadReaper;
class QBoxLayout;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;
class QSpinBox;
class QSplitter;
class QTabWidget;
class QTextEdit;
class QThread;
class QTimer;

namespace Feld {
class FeldSystem;
class SignalPath;
class SystemFunc;
}

/// The operator's window: the Image Player, Compensation and About tabs over the activity log.
///
/// Holds the device handles for its whole life; in trial mode they are empty and every device
/// operation fails through its usual path. Everything here runs on the GUI thread; workers reach
/// it through queued signals only.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    MainWindow(std::shared_ptr<DeviceSession> session, std::vector<FipImageRef> images, Prompts& prompts,
        double per_image_timeout_s = Timeouts::seconds(Timeouts::kImagePhase),
        std::chrono::milliseconds comp_step_timeout = Timeouts::kCompensationStep, QWidget* parent = nullptr);
    ~MainWindow() override;

    /// The device session, shared with the tabs and workers.
    DeviceSession& session() const { return *_session; }
    // The session's handles: empty or null in trial mode.
    const std::shared_ptr<Feld::FeldSystem>& feld() const;
    Feld::SignalPath* sp() const;
    Feld::SystemFunc* sf() const;

    const std::vector<FipImageRef> images;
    const Feld::RFChannel ch1;
    const Feld::RFChannel ch2;
    /// The device's image table as the session last read it; never null.
    std::shared_ptr<const ImageTableMap> image_table_map() const;
    // The workers' threads, null while none runs.
    QThread* dl_thread() const { return _dl_thread; }
    DownloadAllWorker* dl_worker() const { return _dl_worker; }
    QThread* play_thread() const;
    PlayWorker* play_worker() const;

    // Widgets, made once by _build_ui.
    FailureBanner* banner = nullptr; // the last failure, above the tabs
    QSplitter* splitter = nullptr; // tabs over log
    QTabWidget* tabs = nullptr;
    QComboBox* cmb_images = nullptr;
    QLabel* lbl_dl = nullptr;
    QProgressBar* pbar_dl = nullptr;
    QPushButton* btn_play = nullptr;
    QPushButton* btn_stop = nullptr;
    QComboBox* cmb_stop_style = nullptr;
    QCheckBox* chk_amp = nullptr;
    QComboBox* cmb_clock_source = nullptr;
    QDoubleSpinBox* spn_user_clk_khz = nullptr;
    QSpinBox* spn_ext_div = nullptr;
    QComboBox* cmb_trigger = nullptr;
    QSlider* sld_dds = nullptr;
    QSlider* sld_ch1 = nullptr;
    QSlider* sld_ch2 = nullptr;
    CompensationWidget* comp_widget = nullptr;
    AboutWidget* about_widget = nullptr;
    QTextEdit* log = nullptr;
    StatusFields* status_fields = nullptr;

    /// The page shown in tab `index` (each sits in a scroll area of its own), or null.
    QWidget* tab_page(int index) const;
    /// Brings the tab holding `page` to the front.
    void show_page(QWidget* page);
    /// The tooltip of the image, clock and trigger controls while a playback runs.
    static inline const QString kNextPlayHint
        = QStringLiteral("A change applies at the next Play: the image playing keeps its settings.");
    /// The smallest size that shows the Image Player page whole with the log's least height,
    /// within `available` (the screen's area for windows).
    QSize start_size(const QRect& available) const;

    /// Appends `message` to the activity log as a paragraph of its own, as plain text, and writes
    /// it to the `ardley.activity` logging category. GUI thread only.
    void _log(const QString& message);
    /// The same for a typed report: a failure shows in the error colour, with its plain words as
    /// the line's tooltip (the procedure that made it has made it the session's last failure). GUI
    /// thread only.
    void _log_report(const Report& report);
    /// The same, for a line of an action of `source`: a failure shows in the banner until that kind
    /// of action succeeds.
    void _log_report(const Report& report, FailureBanner::Source source);

    /// Asks for a file and writes every log line to it, each after the local time it was logged
    /// (ISO 8601); a failure to write is shown in a box.
    void save_log();
    /// The project file the images came from: the status bar shows its name, the saved log its path.
    void set_project_file(const QString& path);
    /// The first lines of a saved log: program, system, firmware, project and the times of the first
    /// and last lines, each after "# ".
    QString saved_log_header() const;

public Q_SLOTS:
    void start_startup_download();
    void on_play();
    void on_stop();
    void on_stop_style_changed(const QString& style);
    void on_dds_changed(int value);
    void on_ch1_changed(int value);
    void on_ch2_changed(int value);
    void on_amp_toggle(bool state);

    /// Worker threads handed over but not yet ended (for tests and shut-down checks).
    int stray_threads() const;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private Q_SLOTS:
    void _on_dl_progress(int done, int total);
    void _on_dl_reports();
    void _drain_dl_reports();
    void _on_dl_outcome(bool ok, const QString& message, const ImageTableMap& table_map);
    void _on_dl_finished(bool ok, const QString& message, const ImageTableMap& table_map);
    void _on_playing_state(bool playing);
    void _on_play_finished(bool ok, const QString& message);
    /// Shows the session's picture of the device: the status fields and the play buttons.
    void _show_state();
    void _show_queued_state();

private:
    void _build_ui();
    /// Gives the tabs what the current page needs to show whole, as long as the log keeps its
    /// minimum, and otherwise equal halves; once the operator moves the handle, the split is theirs.
    void _fit_split();
    QWidget* _build_image_player_tab();
    void _add_page(QWidget* page, const QString& title);
    QSlider* _make_slider_row(QBoxLayout* parent, const QString& label, int minimum, int maximum, int value);
    void _on_clock_source_changed(const QString& text);
    void _apply_defaults();
    void _set_amp(bool state, bool toggled);
    void _force_reset_from_external(const PlaybackSettings& next);
    void _shut_down_workers() noexcept;
    void _show_log_menu(const QPoint& position);
    void _show_system();
    /// While a playback runs, the image, clock and trigger controls say that a change applies at
    /// the next Play.
    void _show_next_play_hints(bool playing);
    /// Shows `failure` in the banner; the status bar's failure field gives its room up meanwhile.
    void _show_failure(const Failure& failure, FailureBanner::Source source);
    /// An action of `source` succeeded: a failure of its kind leaves the banner.
    void _succeeded(FailureBanner::Source source);
    /// Runs an RF setting with its lines logged; a run without a failure line counts as a success.
    template <class Apply> void _apply_rf(Apply apply);
    /// A failure line of the window's own, with what the procedure said the failure is, or with its
    /// text as the words when it said nothing.
    Report _failure_line(const QString& text, const std::optional<Failure>& failure, const QString& words);

    struct LogEntry {
        QDateTime when;
        QString text;
    };
    void _take_dl_reports();
    void _show_dl_reports();
    void _look_at_download();

    const std::shared_ptr<DeviceSession> _session;
    Prompts& _prompts;
    const double _per_image_timeout_s;
    const std::chrono::milliseconds _comp_step_timeout;
    ThreadReaper* _reaper = nullptr;
    PlaybackController* _playback = nullptr;
    QThread* _dl_thread = nullptr;
    DownloadAllWorker* _dl_worker = nullptr;
    // The start-up download's reports taken from the worker and not yet shown, and its outcome
    // while lines before it wait.
    struct DownloadOutcome {
        bool ok = false;
        QString message;
        ImageTableMap table_map;
    };
    DownloadAllWorker::Reports _dl_pending;
    std::optional<DownloadOutcome> _dl_outcome;
    bool _dl_drain_queued = false;
    QElapsedTimer _dl_shown; // when reports were last shown
    bool _dl_pace_armed = false;
    std::optional<Failure> _dl_failure; // what a failed start-up download's failure means
    bool _dl_succeeded = false; // Play waits for the outcome's line as well as the model
    std::optional<Failure> _play_failure; // what the playback's failure means, before its finished
    bool _run_playing = false; // from Play until the playback reports it no longer plays
    int _state_observer = -1;
    // A state change already queued for the GUI thread, or a paced look at it due; set by any thread.
    std::shared_ptr<std::atomic<bool>> _state_queued = std::make_shared<std::atomic<bool>>(false);
    std::uint64_t _shown_version = 0; // the model's version _show_state() last showed
    // Reports and state changes of a running download are shown at most this often: 25 times a
    // second reads as continuous.
    static constexpr int kPaceMs = 40;
    // The worker wakes this thread for an image only once the next device step has started: one
    // stuck in a device call before that would leave the window an image behind. A look at the
    // batch and the model this often while the download runs bounds that.
    static constexpr int kDownloadLookMs = 1000;
    QTimer* _dl_look = nullptr;
    // Set while on_play runs (its reset processes events) and once the window closes; a Play
    // press delivered meanwhile is ignored.
    bool _starting_playback = false;
    bool _download_started = false; // the start-up download runs once per window
    bool _closing = false;
    bool _split_moved = false; // the operator moved the handle: the split is no longer fitted
    bool _log_has_lines = false;
    QString _project_file;
    QList<LogEntry> _log_entries;
};
