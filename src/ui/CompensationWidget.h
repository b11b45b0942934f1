// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/CompensationTransfer.h"
#include "device/DeviceReport.h"
#include "device/LoadedLut.h"
#include "device/StoreName.h"
#include "device/Timeouts.h"
#include "ui/PlotArea.h"

#include <feld/Compensation.h>

#include <QDateTime>
#include <QList>
#include <QScopeGuard>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class DeviceSession;
class Prompts;
class QLabel;
class QLineEdit;
class QPushButton;

/// The quantity of a compensation table that a curve shows.
enum class LutQuantity { Amplitude, Phase };

/// One curve held in lists: x in MHz and y in percent or degrees.
using LutCurve = ListCurve;

/// Curves by series label, in drawing (and legend) order.
using LutSeries = PlotSeries;

/// The Compensation tab: loads a LUT file, shows and plots its tables, downloads them to the
/// device with verification and stores them in its non-volatile memory.
///
/// The session is shared with the main window; it holds no system in trial mode.
/// GUI thread only. A download processes GUI events while it waits for the device: while one of
/// the tab's actions runs (busy()), a second press of any of its buttons is refused with a box,
/// and the tab must not be destroyed; abort_action() makes the running action end quietly.
class CompensationWidget : public QWidget {
    Q_OBJECT

public:
    using Step = CompensationTransfer::Step;

    CompensationWidget(std::shared_ptr<DeviceSession> session, Prompts& prompts, QWidget* parent = nullptr,
        std::chrono::milliseconds step_timeout = Timeouts::kCompensationStep);
    ~CompensationWidget() override;

    /// True while one of the tab's actions is running, also while it waits for the device or shows
    /// its closing box.
    bool busy() const { return _busy; }
    /// Asks the running action to stop at its next chance, without further device steps or boxes;
    /// aborted() follows once it has ended. Does nothing while the tab is not busy().
    void abort_action();

    // The loaded LUT, read through these; empty values when nothing is loaded.
    const std::optional<LoadedLut>& loaded_lut() const { return _lut; }
    bool is_global_lut() const { return _lut && _lut->global; }
    /// The one table of a global LUT; null otherwise.
    const Feld::CompensationTable* global_table() const;
    /// The tables of a per-channel LUT by channel, in channel order; empty otherwise.
    const std::map<int, Feld::CompensationTable>& channel_tables() const;
    /// The channel count the file reports.
    int channel_count() const { return _lut ? _lut->channels : 0; }

    /// A download or store as it ended: when, and what its box said.
    struct ActionRecord {
        QDateTime when;
        QString text;
    };
    /// The downloads and stores since the tab was made, oldest first.
    const QList<ActionRecord>& action_records() const { return _records; }

    // Widgets, made once by the constructor.
    QLineEdit* ed_file = nullptr;
    QPushButton* btn_load = nullptr;
    QLabel* lbl_kind = nullptr;
    QLabel* lbl_range = nullptr;
    QLabel* lbl_points = nullptr;
    // The plot areas, from the plotting module (PlotModule); each goes with its widget.
    PlotArea* amp_canvas = nullptr;
    PlotArea* phase_canvas = nullptr;
    QLineEdit* ed_store_name = nullptr;
    QLabel* lbl_store_hint = nullptr;
    QPushButton* btn_download = nullptr;
    QPushButton* btn_store = nullptr;

    /// A table's curve of `quantity` against frequency, read from the table itself (which it
    /// shares) whenever it is drawn. Its reads raise what the table's reads raise.
    static std::shared_ptr<const CurveData> _table_curve(const Feld::CompensationTable& table, LutQuantity quantity);
    /// Draws `series` into `area`: one line each, in order, with title, axis labels, grid and,
    /// when there is a series, a legend. Raises what the curves' reads raise.
    static void _plot_series(PlotArea* area, const QString& title, const QString& y_label, const LutSeries& series);

    /// The plots' read-out at frequency `mhz`: for each curve, its table's point nearest in
    /// frequency with that frequency, amplitude and phase, one line each in drawing order; empty
    /// without curves. A table that cannot be read has no line.
    QString readout_at(double mhz) const;

    void _set_buttons_enabled(bool enabled);
    void _clear_meta();
    void _reset_loaded_lut();
    void _refresh_plots();
    QString _validated_store_name() const;
    /// Starts `step` on `download` and returns the result name of the first compensation event
    /// that follows. Raises on a false start, after the step time-out, and on a library error;
    /// raises WaitAbandoned when the tab is asked to stop or deleted while it waits.
    QString _wait_for_comp_event(
        Feld::CompensationTableDownload& download, Step step, const QString& label, const QString& action);
    void _download_table(const Feld::CompensationTable& table, const QString& label);

public Q_SLOTS:
    void load_lut();
    void download_loaded_lut();
    void store_loaded_lut();

Q_SIGNALS:
    /// An action ended after abort_action(); the tab is idle again.
    void aborted();
    /// A download or store failed, as its box said; `failure` is what it means.
    void failed(const Failure& failure);
    /// A download or store ended as it should, before its box shows.
    void succeeded();

private:
    bool _refuse_if_busy();
    /// A failed action: a box, and the session's last failure.
    void _report_failure(const QString& text, const Failure& failure);
    /// What the failed action left on the device, from the steps it started.
    QString _left_on_device(const Failure& failure) const;
    /// Marks the tab busy until the returned guard goes.
    [[nodiscard]] QScopeGuard<std::function<void()>> _begin_action();
    void _end_action();
    void _build_ui();
    /// Waits that keep the window alive and end when the tab is asked to stop or deleted.
    StepWait _step_wait();
    CompensationTransfer _transfer();

    const std::shared_ptr<DeviceSession> _session;
    Prompts& _prompts;
    std::optional<LoadedLut> _lut;
    const std::chrono::milliseconds _step_timeout;
    bool _busy = false;
    bool _abort_requested = false;
    bool _storing = false; // the running action stores rather than downloads
    // The steps the running action started, in order ("download CH1 LUT", "verify CH1 LUT", or
    // the names stored); the last one is the step under way.
    QStringList _steps;
    /// The compensation switch of the running download: nullopt until sent, then what it raised
    /// (an empty text when it was taken).
    std::optional<QString> _switch;
    QList<ActionRecord> _records;
    /// Notes how the running download or store ended.
    void _record(bool ok, const QString& text);
};
