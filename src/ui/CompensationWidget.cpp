// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/CompensationWidget.h"

#include "device/DeviceCall.h"
#include "device/DeviceSession.h"
#include "device/DeviceState.h"
#include "ui/BoundedEvents.h"
#include "ui/PlotModule.h"
#include "ui/Prompts.h"

#include <feld/Units.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScopeGuard>
#include <QSizePolicy>
#include <QStringList>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <utility>

namespace {

constexpr int kPlotSpacing = 8;
constexpr int kCanvasMinHeight = 320;
// Pending GUI events wait at most this long while the device works.
constexpr std::chrono::milliseconds kWaitSlice { 200 };
// And are handled for at most about this long between slices, so that however fast the operator
// zooms and pans, the step's time-out and the seconds shown keep their pace.
constexpr std::chrono::milliseconds kEventBudget { 50 };

// A table's quantity against its frequencies, read from the table when drawn: the plots keep no
// copy of its points.
class TableCurve final : public CurveData {
public:
    TableCurve(Feld::CompensationTable table, LutQuantity quantity)
        : _table(std::move(table))
        , _quantity(quantity)
    {
    }
    std::size_t size() const override { return _table.size(); }
    double key(std::size_t index) const override { return double(_table.FrequencyAt(unsigned(index))); }
    double value(std::size_t index) const override
    {
        const Feld::CompensationPoint& point = _table[index];
        return _quantity == LutQuantity::Amplitude ? double(point.Amplitude()) : double(point.Phase());
    }

private:
    const Feld::CompensationTable _table;
    const LutQuantity _quantity;
};

} // namespace

CompensationWidget::CompensationWidget(
    std::shared_ptr<DeviceSession> session, Prompts& prompts, QWidget* parent, std::chrono::milliseconds step_timeout)
    : QWidget(parent)
    , _session(session ? std::move(session) : std::make_shared<DeviceSession>())
    , _prompts(prompts)
    , _step_timeout(step_timeout)
{
    _build_ui();
    _set_buttons_enabled(false);
    _clear_meta();
    amp_canvas->clear_plot(QStringLiteral("No amplitude data"));
    phase_canvas->clear_plot(QStringLiteral("No phase data"));

    connect(btn_load, &QPushButton::clicked, this, &CompensationWidget::load_lut);
    connect(btn_download, &QPushButton::clicked, this, &CompensationWidget::download_loaded_lut);
    connect(btn_store, &QPushButton::clicked, this, &CompensationWidget::store_loaded_lut);
}

CompensationWidget::~CompensationWidget() = default;

void CompensationWidget::_build_ui()
{
    auto* outer = new QVBoxLayout(this);

    auto* lut_box = new QGroupBox(QStringLiteral("Compensation LUT"), this);
    auto* lut_grid = new QGridLayout(lut_box);
    auto* file_label = new QLabel(QStringLiteral("File"), lut_box);
    ed_file = new QLineEdit(lut_box);
    ed_file->setReadOnly(true);
    ed_file->setPlaceholderText(QStringLiteral("No LUT loaded"));
    file_label->setBuddy(ed_file);
    btn_load = new QPushButton(QStringLiteral("Load .lut"), lut_box);
    lbl_kind = new QLabel(lut_box);
    lbl_range = new QLabel(lut_box);
    lbl_points = new QLabel(lut_box);
    lut_grid->addWidget(file_label, 0, 0);
    lut_grid->addWidget(ed_file, 0, 1);
    lut_grid->addWidget(btn_load, 0, 2);
    // The table's facts share one row, so that the plots and the buttons fit a small screen.
    // They are short and do not wrap: a page without wrapping text needs only its minimum height
    // in its scroll area, not its preferred one.
    auto* facts = new QHBoxLayout;
    for (QLabel* info : { lbl_kind, lbl_range, lbl_points })
        facts->addWidget(info, 1);
    lut_grid->addLayout(facts, 1, 0, 1, 3);
    // Extra width goes to the fields, so each label stays beside its field.
    lut_grid->setColumnStretch(1, 1);
    outer->addWidget(lut_box, 0);

    auto* plots = new QHBoxLayout;
    plots->setSpacing(kPlotSpacing);
    amp_canvas = PlotModule::make_area(QStringLiteral("Amplitude Compensation"), this, &_prompts);
    phase_canvas = PlotModule::make_area(QStringLiteral("Phase Compensation"), this, &_prompts);
    for (PlotArea* canvas : { amp_canvas, phase_canvas }) {
        // Either plot reads out both quantities, since the operator compares them.
        canvas->set_readout([this](double mhz) { return readout_at(mhz); });
        canvas->widget()->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        canvas->widget()->setMinimumHeight(kCanvasMinHeight);
        plots->addWidget(canvas->widget(), 1);
    }
    outer->addLayout(plots, 1);

    auto* storage = new QGroupBox(QStringLiteral("Device storage"), this);
    auto* storage_grid = new QGridLayout(storage);
    auto* name_label = new QLabel(QStringLiteral("Stored name"), storage);
    ed_store_name = new QLineEdit(QStringLiteral("LUT1"), storage);
    ed_store_name->setMaxLength(StoreName::kMaxLength);
    // Lets in what can still become a whole name, so an empty field is allowed while editing.
    ed_store_name->setValidator(
        new QRegularExpressionValidator(QRegularExpression(StoreName::kPattern), ed_store_name));
    ed_store_name->setToolTip(QStringLiteral("Allowed: A-Z a-z 0-9 _ -   (max 24 chars)"));
    name_label->setBuddy(ed_store_name);
    lbl_store_hint = new QLabel(
        QStringLiteral("Stored name may only contain letters, numbers, '_' or '-'. Maximum 24 characters."), storage);
    storage_grid->addWidget(name_label, 0, 0);
    storage_grid->addWidget(ed_store_name, 0, 1);
    storage_grid->addWidget(lbl_store_hint, 1, 0, 1, 2);
    storage_grid->setColumnStretch(1, 1);

    // The buttons beside the storage box rather than below it: one row less to scroll for.
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(storage, 1);
    btn_download = new QPushButton(QStringLiteral("Download to device"), this);
    btn_store = new QPushButton(QStringLiteral("Store to non-volatile memory"), this);
    bottom->addWidget(btn_download, 0, Qt::AlignBottom);
    bottom->addWidget(btn_store, 0, Qt::AlignBottom);
    outer->addLayout(bottom, 0);
}

void CompensationWidget::_set_buttons_enabled(bool enabled)
{
    btn_download->setEnabled(enabled);
    btn_store->setEnabled(enabled);
}

void CompensationWidget::_clear_meta()
{
    lbl_kind->setText(QStringLiteral("Type: -"));
    lbl_range->setText(QStringLiteral("Range: -"));
    lbl_points->setText(QStringLiteral("Points: -"));
}

const Feld::CompensationTable* CompensationWidget::global_table() const
{
    if (!is_global_lut())
        return nullptr;
    const auto found = _lut->tables.find(0);
    return found == _lut->tables.end() ? nullptr : &found->second;
}

const std::map<int, Feld::CompensationTable>& CompensationWidget::channel_tables() const
{
    static const std::map<int, Feld::CompensationTable> none;
    return _lut && !_lut->global ? _lut->tables : none;
}

void CompensationWidget::_reset_loaded_lut()
{
    _lut.reset();
    ed_file->clear();
    _clear_meta();
    amp_canvas->clear_plot(QStringLiteral("No amplitude data"));
    phase_canvas->clear_plot(QStringLiteral("No phase data"));
    _set_buttons_enabled(false);
}

void CompensationWidget::abort_action()
{
    if (_busy)
        _abort_requested = true;
}

bool CompensationWidget::_refuse_if_busy()
{
    if (!_busy)
        return false;
    _prompts.information(this, QStringLiteral("Busy"),
        QStringLiteral("A compensation action is still running. Wait for it to finish, then try again."));
    return true;
}

QScopeGuard<std::function<void()>> CompensationWidget::_begin_action()
{
    _busy = true;
    // The tab may be deleted while the action waits; the end is then nobody's business.
    const QPointer<CompensationWidget> self(this);
    return QScopeGuard<std::function<void()>>([self] {
        if (self)
            self->_end_action();
    });
}

void CompensationWidget::_end_action()
{
    _busy = false;
    if (_abort_requested) {
        _abort_requested = false;
        Q_EMIT aborted();
    }
}

void CompensationWidget::load_lut()
{
    if (_refuse_if_busy())
        return;
    const auto action = _begin_action();
    const QPointer<CompensationWidget> self(this);

    const QString path = _prompts.open_file_name(
        this, QStringLiteral("Select LUT file"), QString(), QStringLiteral("LUT files (*.lut);;All files (*)"));
    // The dialog runs its own event loop: the window may have been closed meanwhile.
    if (path.isEmpty() || !self || _abort_requested)
        return;

    try {
        _lut = read_lut_file(QFile::encodeName(path).toStdString());
        lbl_kind->setText(_lut->global ? QStringLiteral("Type: Global LUT")
                                       : QStringLiteral("Type: Per-channel LUT (%1 channel(s))").arg(_lut->channels));
        ed_file->setText(path);
        lbl_range->setText(
            QStringLiteral("Range: %1 to %2 MHz")
                .arg(QString::number(_lut->lower_mhz, 'f', 3), QString::number(_lut->upper_mhz, 'f', 3)));
        lbl_points->setText(QStringLiteral("Points: %1").arg(_lut->points));
        _refresh_plots();
        _set_buttons_enabled(true);
    } catch (const std::exception& e) {
        _reset_loaded_lut();
        error_box(_prompts, QString::fromUtf8(e.what()));
    }
}

std::shared_ptr<const CurveData> CompensationWidget::_table_curve(
    const Feld::CompensationTable& table, LutQuantity quantity)
{
    return std::make_shared<const TableCurve>(table, quantity);
}

void CompensationWidget::_plot_series(
    PlotArea* area, const QString& title, const QString& y_label, const LutSeries& series)
{
    area->plot_series(title, QStringLiteral("Frequency (MHz)"), y_label, series);
}

QString CompensationWidget::readout_at(double mhz) const
{
    // From the tables, through the curves drawn of them: the plots hold only what they draw.
    QStringList lines;
    const int curves = std::min(amp_canvas->graph_count(), phase_canvas->graph_count());
    for (int i = 0; i < curves; ++i) {
        const CurveData* amplitude = amp_canvas->curve_data(i);
        const CurveData* phase = phase_canvas->curve_data(i);
        if (!amplitude || !phase)
            continue;
        try {
            const auto index = amp_canvas->nearest_index(i, mhz);
            if (!index || *index >= phase->size())
                continue;
            lines << QStringLiteral("%1: %2 MHz, %3 %, %4\u00B0")
                         .arg(amp_canvas->curve_name(i))
                         .arg(amplitude->key(*index), 0, 'f', 3)
                         .arg(amplitude->value(*index), 0, 'f', 2)
                         .arg(phase->value(*index), 0, 'f', 2);
        } catch (const std::exception&) {
            // Nothing to say for a table that cannot be read now.
        }
    }
    return lines.join(QLatin1Char('\n'));
}

void CompensationWidget::_refresh_plots()
{
    LutSeries amplitude;
    LutSeries phase;
    const auto add = [&](const QString& label, const Feld::CompensationTable& table) {
        amplitude.emplace_back(label, _table_curve(table, LutQuantity::Amplitude));
        phase.emplace_back(label, _table_curve(table, LutQuantity::Phase));
    };
    if (_lut)
        for (const auto& [channel, table] : _lut->tables)
            add(_lut->global ? QStringLiteral("Global") : CompensationTransfer::channel_label(channel), table);
    _plot_series(amp_canvas, QStringLiteral("Amplitude Compensation"), QStringLiteral("Amplitude (%)"), amplitude);
    amp_canvas->request_redraw();
    _plot_series(phase_canvas, QStringLiteral("Phase Compensation"), QStringLiteral("Phase (\u00B0)"), phase);
    phase_canvas->request_redraw();
}

QString CompensationWidget::_validated_store_name() const { return validated_store_name(ed_store_name->text()); }

StepWait CompensationWidget::_step_wait()
{
    // The tab may be deleted while GUI events are processed: the wait is then abandoned.
    const QPointer<CompensationWidget> self(this);
    return { kWaitSlice, [] { BoundedEvents::process(kEventBudget); },
        [self] { return !self || self->_abort_requested; } };
}

CompensationTransfer CompensationWidget::_transfer()
{
    const QPointer<CompensationWidget> self(this);
    // The session's model shows each step; a store blocks without processing events, so the window
    // is drawn before it starts.
    return { _session, _step_timeout, _step_wait(),
        [self](const QString& step) {
            if (!self)
                return;
            self->_steps << step;
            if (self->window())
                self->window()->repaint();
        },
        [self](const std::optional<QString>& raised) {
            if (self)
                self->_switch = raised.value_or(QString());
        } };
}

QString CompensationWidget::_wait_for_comp_event(
    Feld::CompensationTableDownload& download, Step step, const QString& label, const QString& action)
{
    return CompensationTransfer::result_name(_transfer().await_step(download, step, label, action));
}

void CompensationWidget::_download_table(const Feld::CompensationTable& table, const QString& label)
{
    _transfer().download_table(table, label);
}

void CompensationWidget::download_loaded_lut()
{
    if (_refuse_if_busy() || !_lut)
        return;
    const auto action = _begin_action();
    _steps.clear();
    _switch.reset();
    _storing = false;

    guard_reported_call(
        [this] {
            // The transfer and the tables it is given are its own: the tab may go while it waits.
            const CompensationTransfer transfer = _transfer();
            try {
                if (is_global_lut()) {
                    if (!global_table())
                        return;
                    transfer.download_global(*global_table());
                    Q_EMIT succeeded();
                    _record(true, QStringLiteral("Global LUT downloaded and verified successfully."));
                    _prompts.information(this, QStringLiteral("Download complete"),
                        QStringLiteral("Global LUT downloaded and verified successfully."));
                } else {
                    const QStringList done = transfer.download_channels(channel_tables());
                    Q_EMIT succeeded();
                    const QString text = QStringLiteral("Per-channel LUT downloaded and verified successfully: %1")
                                             .arg(done.join(QStringLiteral(", ")));
                    _record(true, text);
                    _prompts.information(this, QStringLiteral("Download complete"), text);
                }
            } catch (const WaitAbandoned&) {
                // Asked to stop (or the tab is gone): nothing more to say.
            }
        },
        [this](const QString& text, const Failure& failure) { _report_failure(text, failure); });
}

void CompensationWidget::_report_failure(const QString& text, const Failure& failure)
{
    // The box says it as it stands; the window's status bar gives its plain words as the last failure.
    _session->state().note(failure_report(text, failure));
    _record(false, text);
    Q_EMIT failed(failure);
    // The title and text as they always were; under them, what it means and what the device holds.
    _prompts.critical(
        nullptr, QStringLiteral("Error"), text, failure.words + QStringLiteral("\n\n") + _left_on_device(failure));
}

void CompensationWidget::_record(bool ok, const QString& text)
{
    const QString file = QFileInfo(ed_file->text()).fileName();
    const QString action = _storing ? QStringLiteral("Store") : QStringLiteral("Download");
    _records.append({ QDateTime::currentDateTime(),
        QStringLiteral("%1 of %2 %3: %4")
            .arg(action, file, ok ? QStringLiteral("done") : QStringLiteral("failed"), text) });
}

QString CompensationWidget::_left_on_device(const Failure& failure) const
{
    if (failure.kind == FailureKind::NoDevice)
        return QStringLiteral("No device is connected: nothing was sent.");
    QStringList lines;
    if (_storing) {
        // Each name is stored in one call: those before the last step are in the device's memory.
        const QStringList stored = _steps.mid(0, std::max<qsizetype>(_steps.size() - 1, 0));
        lines << (stored.isEmpty()
                ? QStringLiteral("No table was stored before the failure.")
                : QStringLiteral("Stored before the failure: %1.").arg(stored.join(QStringLiteral(", "))));
        return lines.join(QLatin1Char('\n'));
    }
    const QString verify = QStringLiteral("verify ");
    QStringList verified;
    for (qsizetype i = 0; i < _steps.size(); ++i) {
        // A verification is done once a later step has started; the last one only when the failure
        // came after it, in a step not started yet.
        const bool last = i == _steps.size() - 1;
        if (_steps[i].startsWith(verify) && (!last || failure.phase.isEmpty()))
            verified << _steps[i].mid(verify.size());
    }
    lines << (verified.isEmpty() ? QStringLiteral("No table was downloaded and verified before the failure.")
                                 : QStringLiteral("Downloaded and verified before the failure: %1.")
                                       .arg(verified.join(QStringLiteral(", "))));
    if (!_steps.isEmpty() && _steps.last().startsWith(verify) && failure.phase == QStringLiteral("verify"))
        lines << QStringLiteral("The %1 was downloaded, but its read-back was not confirmed.")
                     .arg(_steps.last().mid(verify.size()));
    if (!_switch)
        lines << QStringLiteral("The compensation switch was not sent.");
    else if (_switch->isEmpty())
        lines << QStringLiteral("The compensation switch was sent before the first table.");
    else
        lines << QStringLiteral("The compensation switch was sent before the first table and raised: %1").arg(*_switch);
    return lines.join(QLatin1Char('\n'));
}

void CompensationWidget::store_loaded_lut()
{
    if (_refuse_if_busy() || !_lut)
        return;
    const auto action = _begin_action();
    _steps.clear();
    _storing = true;

    guard_reported_call(
        [this] {
            const QString base = _validated_store_name();
            const CompensationTransfer transfer = _transfer();
            if (is_global_lut()) {
                if (!global_table())
                    return;
                transfer.store_global(*global_table(), base);
                Q_EMIT succeeded();
                const QString text
                    = QStringLiteral("Stored global LUT in device non-volatile memory as '%1'.").arg(base);
                _record(true, text);
                _prompts.information(this, QStringLiteral("Stored"), text);
            } else {
                QStringList lines { QStringLiteral("Stored per-channel LUTs in device non-volatile memory as:") };
                for (const QString& name : transfer.store_channels(channel_tables(), base))
                    lines << QStringLiteral("- ") + name;
                Q_EMIT succeeded();
                _record(true, lines.join(QLatin1Char(' ')));
                _prompts.information(this, QStringLiteral("Stored"), lines.join(QLatin1Char('\n')));
            }
        },
        [this](const QString& text, const Failure& failure) { _report_failure(text, failure); });
}
