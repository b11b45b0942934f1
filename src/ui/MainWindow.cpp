// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/MainWindow.h"

#include "device/DeviceSession.h"
#include "device/DeviceState.h"
#include "device/RFChannels.h"
#include "device/ResourcePath.h"
#include "device/SelectorTexts.h"
#include "ui/AboutWidget.h"
#include "ui/CompensationWidget.h"
#include "ui/ElidedLabel.h"
#include "ui/PageScroll.h"
#include "ui/Prompts.h"
#include "ui/StatusFields.h"
#include "ui/WheelGuard.h"
#include "ui/WholeText.h"
#include "workers/PlaybackController.h"
#include "workers/ThreadReaper.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <utility>

namespace {

constexpr int kStartupDownloadDelayMs = 50;
constexpr int kSliderLabelMinWidth = 180;
constexpr int kClockRowSpacing = 12;
constexpr int kImageListChars = 24;
// Lines of log kept in view however far the operator moves the splitter.
constexpr int kLogMinHeight = 60;
// As in most programs that start and stop something: F5 starts, Shift+F5 stops.
const QKeySequence kPlayKey(Qt::Key_F5);
const QKeySequence kStopKey(Qt::SHIFT | Qt::Key_F5);

// A label for `buddy`; screen readers then name the control after it.
QLabel* row_label(const QString& text, QWidget* buddy, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setBuddy(buddy);
    QString name = text;
    if (name.endsWith(QLatin1Char(':')))
        name.chop(1);
    buddy->setAccessibleName(name);
    return label;
}

// The height the page in `scroll` needs to show without scrolling, as the scroll area reckons it:
// a page with wrapping text needs its preferred height at the width it has.
int page_height(const QScrollArea& scroll)
{
    const QWidget* page = scroll.widget();
    const int minimum = page->minimumSizeHint().expandedTo(page->minimumSize()).height();
    return page->hasHeightForWidth() ? std::max(minimum, page->heightForWidth(scroll.viewport()->width())) : minimum;
}

} // namespace

MainWindow::MainWindow(std::shared_ptr<DeviceSession> session, std::vector<FipImageRef> images_, Prompts& prompts,
    double per_image_timeout_s, std::chrono::milliseconds comp_step_timeout, QWidget* parent)
    : QMainWindow(parent)
    , images(std::move(images_))
    , ch1(rf_channel_1_and_2().first)
    , ch2(rf_channel_1_and_2().second)
    , _session(session ? std::move(session) : std::make_shared<DeviceSession>())
    , _prompts(prompts)
    , _per_image_timeout_s(per_image_timeout_s)
    , _comp_step_timeout(comp_step_timeout)
    , _reaper(new ThreadReaper(this))
    , _playback(new PlaybackController(_session, *_reaper, this))
{
    setWindowTitle(QStringLiteral("Ardley Controller"));
    // The program's icon, unless the application has it already for all its windows.
    const QString icon_file = resource_path(QStringLiteral("Halvern.ico"));
    if (QApplication::windowIcon().isNull() && QFileInfo::exists(icon_file))
        setWindowIcon(QIcon(icon_file));

    _build_ui();
    // Any thread may change the model: one queued look at it at a time is enough, as each shows the
    // latest state.
    _state_observer = _session->state().observe([this, queued = _state_queued](const DeviceState&) {
        // On the GUI thread at once: a step that blocks next must show first.
        if (QThread::currentThread() == thread())
            _show_state();
        else if (!queued->exchange(true))
            QMetaObject::invokeMethod(this, &MainWindow::_show_queued_state, Qt::QueuedConnection);
    });
    _apply_defaults();
    _show_state();
    // Runs from the event loop, so the download starts only once the window is up.
    QTimer::singleShot(kStartupDownloadDelayMs, this, &MainWindow::start_startup_download);
}

MainWindow::~MainWindow()
{
    _session->state().unobserve(_state_observer);
    _shut_down_workers();
    // Before the reaper, which as the older child would otherwise go first.
    delete std::exchange(_playback, nullptr);
}

const std::shared_ptr<Feld::FeldSystem>& MainWindow::feld() const { return _session->feld(); }

Feld::SignalPath* MainWindow::sp() const { return _session->sp(); }

Feld::SystemFunc* MainWindow::sf() const { return _session->sf(); }

std::shared_ptr<const ImageTableMap> MainWindow::image_table_map() const
{
    return _session->state().snapshot().images.table;
}

QThread* MainWindow::play_thread() const { return _playback ? _playback->play_thread() : nullptr; }

PlayWorker* MainWindow::play_worker() const { return _playback ? _playback->play_worker() : nullptr; }

void MainWindow::_build_ui()
{
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    // The frame and the status bar border the window already: every pixel goes to the pages.
    layout->setContentsMargins(0, 0, 0, 0);
    setCentralWidget(central);

    // The last failure across the whole width, over everything it may concern.
    banner = new FailureBanner(central);
    layout->addWidget(banner);
    connect(banner, &FailureBanner::changed, this, [this](bool showing) {
        // The banner says it whole: the status bar's cut copy gives its room to the states.
        status_fields->failure->setVisible(!showing);
        // The banner's height comes out of the split, once the layout has given it: the page keeps
        // what it needs and the log gives the room.
        QMetaObject::invokeMethod(
            this, [this] { _fit_split(); }, Qt::QueuedConnection);
    });

    // Tabs over log, as two equal halves the operator can move apart.
    splitter = new QSplitter(Qt::Vertical, central);
    splitter->setChildrenCollapsible(false);
    layout->addWidget(splitter);

    tabs = new QTabWidget(splitter);
    splitter->addWidget(tabs);
    _add_page(_build_image_player_tab(), QStringLiteral("Image Player"));

    comp_widget = new CompensationWidget(_session, _prompts, tabs, _comp_step_timeout);
    // Each outcome shows the model again before its box, so no step's counter is left behind it.
    connect(comp_widget, &CompensationWidget::failed, this, [this](const Failure& failure) {
        _show_failure(failure, FailureBanner::Source::Compensation);
        _show_state();
    });
    connect(comp_widget, &CompensationWidget::succeeded, this, [this] {
        _succeeded(FailureBanner::Source::Compensation);
        _show_state();
    });
    about_widget = new AboutWidget(_session, tabs);
    _add_page(comp_widget, QStringLiteral("Compensation"));
    _add_page(about_widget, QStringLiteral("About"));

    log = new QTextEdit(splitter);
    log->setReadOnly(true);
    log->setAccessibleName(QStringLiteral("Activity log"));
    log->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(log, &QWidget::customContextMenuRequested, this, &MainWindow::_show_log_menu);
    log->setMinimumHeight(kLogMinHeight);
    // A failure line's tooltip says what it means, in words of any length.
    show_tips_wrapped(log->viewport());
    splitter->addWidget(log);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 1);
    connect(splitter, &QSplitter::splitterMoved, this, [this] { _split_moved = true; });
    connect(tabs, &QTabWidget::currentChanged, this, [this] {
        if (isVisible())
            _fit_split();
    });

    status_fields = new StatusFields(statusBar());
    _show_system();

    // Every control has its entries and first value by now, so wiring fires no handler.
    connect(btn_play, &QPushButton::clicked, this, &MainWindow::on_play);
    connect(btn_stop, &QPushButton::clicked, this, &MainWindow::on_stop);
    connect(chk_amp, &QCheckBox::toggled, this, &MainWindow::on_amp_toggle);
    connect(cmb_stop_style, &QComboBox::currentTextChanged, this, &MainWindow::on_stop_style_changed);
    connect(cmb_clock_source, &QComboBox::currentTextChanged, this, &MainWindow::_on_clock_source_changed);
    _on_clock_source_changed(cmb_clock_source->currentText());
    connect(sld_dds, &QSlider::valueChanged, this, &MainWindow::on_dds_changed);
    connect(sld_ch1, &QSlider::valueChanged, this, &MainWindow::on_ch1_changed);
    connect(sld_ch2, &QSlider::valueChanged, this, &MainWindow::on_ch2_changed);

    connect(_playback, &PlaybackController::reported, this,
        [this](const Report& line) { _log_report(line, FailureBanner::Source::Playback); });
    connect(_playback, &PlaybackController::failed, this, [this](const Failure& failure) { _play_failure = failure; });
    connect(_playback, &PlaybackController::playing_state, this, &MainWindow::_on_playing_state);
    connect(_playback, &PlaybackController::finished, this, &MainWindow::_on_play_finished);
}

void MainWindow::_add_page(QWidget* page, const QString& title)
{
    // A page needing more room than is left scrolls inside its tab: every control stays reachable.
    tabs->addTab(new PageScroll(page, tabs), title);
}

QWidget* MainWindow::tab_page(int index) const
{
    auto* scroll = qobject_cast<QScrollArea*>(tabs->widget(index));
    return scroll ? scroll->widget() : nullptr;
}

void MainWindow::show_page(QWidget* page)
{
    for (int i = 0; i < tabs->count(); ++i)
        if (tab_page(i) == page)
            tabs->setCurrentIndex(i);
}

QWidget* MainWindow::_build_image_player_tab()
{
    auto* tab = new QWidget(tabs);
    auto* layout = new QVBoxLayout(tab);

    auto* selection = new QGroupBox(QStringLiteral("Image Selection"), tab);
    auto* selection_row = new QHBoxLayout(selection);
    cmb_images = new QComboBox(selection);
    // As wide as a usual name, whatever the project holds; the whole name is in the popup and tooltip.
    cmb_images->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cmb_images->setMinimumContentsLength(kImageListChars);
    // A long entry shows its group and the end of its name; its tooltip holds it whole.
    cmb_images->view()->setTextElideMode(Qt::ElideMiddle);
    show_tips_wrapped(cmb_images);
    show_tips_wrapped(cmb_images->view()->viewport());
    for (const FipImageRef& image : images) {
        cmb_images->addItem(image.display);
        cmb_images->setItemData(cmb_images->count() - 1, whole_text_tooltip(image.display), Qt::ToolTipRole);
    }
    cmb_images->setCurrentIndex(images.empty() ? -1 : 0);
    cmb_images->setToolTip(cmb_images->currentData(Qt::ToolTipRole).toString());
    connect(cmb_images, &QComboBox::currentIndexChanged, this, [this] {
        const PlaybackState::Phase phase = _session->state().snapshot().playback.phase;
        _show_next_play_hints(phase == PlaybackState::Phase::Playing || phase == PlaybackState::Phase::Stopping);
    });
    selection_row->addWidget(row_label(QStringLiteral("Image:"), cmb_images, selection));
    selection_row->addWidget(cmb_images, 1);
    layout->addWidget(selection, 0);

    auto* download = new QGroupBox(QStringLiteral("Startup Download"), tab);
    auto* download_column = new QVBoxLayout(download);
    lbl_dl = new QLabel(QStringLiteral("Waiting to start download..."), download);
    pbar_dl = new QProgressBar(download);
    pbar_dl->setRange(0, static_cast<int>(images.size()));
    pbar_dl->setValue(0);
    pbar_dl->setAccessibleName(QStringLiteral("Startup download progress"));
    // Opaque: each progress step repaints the label and bar alone, not the group box's frame and
    // the page behind them.
    lbl_dl->setAutoFillBackground(true);
    pbar_dl->setAutoFillBackground(true);
    download_column->addWidget(lbl_dl);
    download_column->addWidget(pbar_dl);
    layout->addWidget(download, 0);

    auto* controls = new QGroupBox(QStringLiteral("Controls"), tab);
    auto* controls_row = new QHBoxLayout(controls);
    btn_play = new QPushButton(QStringLiteral("Play Selected"), controls);
    btn_play->setEnabled(false);
    btn_stop = new QPushButton(QStringLiteral("Stop"), controls);
    btn_stop->setEnabled(false);
    cmb_stop_style = new QComboBox(controls);
    cmb_stop_style->addItems({ SelectorText::kGraceful, SelectorText::kImmediate });
    cmb_stop_style->setCurrentIndex(0);
    chk_amp = new QCheckBox(QStringLiteral("Amplifier Enable (default OFF)"), controls);
    chk_amp->setChecked(false);
    for (QAbstractButton* button : std::initializer_list<QAbstractButton*> { btn_play, btn_stop, chk_amp })
        button->setAccessibleName(button->text());
    // Keys for the two buttons, from any tab: each does what its button does, and only while the
    // button is enabled.
    const std::pair<QPushButton*, QKeySequence> keys[] = { { btn_play, kPlayKey }, { btn_stop, kStopKey } };
    for (const auto& [button, sequence] : keys) {
        auto* shortcut = new QShortcut(sequence, this);
        connect(shortcut, &QShortcut::activated, button, [button] {
            if (button->isEnabled())
                button->click();
        });
    }
    btn_play->setToolTip(
        QStringLiteral("Play the selected image (%1)").arg(kPlayKey.toString(QKeySequence::NativeText)));
    btn_stop->setToolTip(QStringLiteral("Stop the playback (%1)").arg(kStopKey.toString(QKeySequence::NativeText)));
    controls_row->addWidget(btn_play);
    controls_row->addWidget(btn_stop);
    controls_row->addWidget(row_label(QStringLiteral("Stop style:"), cmb_stop_style, controls));
    controls_row->addWidget(cmb_stop_style);
    controls_row->addWidget(chk_amp);
    // Extra width stays at the row's end, so each label keeps beside its control.
    controls_row->addStretch(1);
    layout->addWidget(controls, 0);

    auto* clock = new QGroupBox(QStringLiteral("Clock / Trigger"), tab);
    auto* clock_row = new QHBoxLayout(clock);
    cmb_clock_source = new QComboBox(clock);
    cmb_clock_source->addItems(
        { SelectorText::kImageFileClock, SelectorText::kUserDefinedClock, SelectorText::kExternalClock });
    cmb_clock_source->setCurrentIndex(0);
    spn_user_clk_khz = new QDoubleSpinBox(clock);
    spn_user_clk_khz->setDecimals(3);
    spn_user_clk_khz->setRange(0.1, 5000.0);
    spn_user_clk_khz->setSingleStep(1.0);
    spn_user_clk_khz->setSuffix(QStringLiteral(" kHz"));
    spn_user_clk_khz->setValue(100.0);
    spn_ext_div = new QSpinBox(clock);
    spn_ext_div->setRange(1, 1024);
    spn_ext_div->setValue(1);
    cmb_trigger = new QComboBox(clock);
    cmb_trigger->addItems({ SelectorText::kContinuous, SelectorText::kExternalGate });
    cmb_trigger->setCurrentIndex(0);
    clock_row->addWidget(row_label(QStringLiteral("Clock source:"), cmb_clock_source, clock));
    clock_row->addWidget(cmb_clock_source);
    clock_row->addSpacing(kClockRowSpacing);
    clock_row->addWidget(row_label(QStringLiteral("User clock:"), spn_user_clk_khz, clock));
    clock_row->addWidget(spn_user_clk_khz);
    clock_row->addSpacing(kClockRowSpacing);
    clock_row->addWidget(row_label(QStringLiteral("Ext divide:"), spn_ext_div, clock));
    clock_row->addWidget(spn_ext_div);
    clock_row->addSpacing(kClockRowSpacing);
    clock_row->addWidget(row_label(QStringLiteral("Trigger:"), cmb_trigger, clock));
    clock_row->addWidget(cmb_trigger);
    clock_row->addStretch(1);
    layout->addWidget(clock, 0);

    auto* power = new QGroupBox(QStringLiteral("Power / Amplitude"), tab);
    auto* power_column = new QVBoxLayout(power);
    sld_dds = _make_slider_row(power_column, QStringLiteral("DDS Power (%)"), 0, 100, 50);
    sld_ch1 = _make_slider_row(power_column, QStringLiteral("CH1 Amplitude (%)"), 0, 100, 50);
    sld_ch2 = _make_slider_row(power_column, QStringLiteral("CH2 Amplitude (%)"), 0, 100, 50);
    layout->addWidget(power, 0);

    layout->addStretch(1);
    return tab;
}

QSlider* MainWindow::_make_slider_row(QBoxLayout* parent, const QString& label, int minimum, int maximum, int value)
{
    auto* row = new QHBoxLayout;
    auto* text = new QLabel(QStringLiteral("%1: %2").arg(label).arg(value));
    text->setMinimumWidth(kSliderLabelMinWidth);
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setRange(minimum, maximum);
    slider->setValue(value);
    slider->setAccessibleName(label);
    // Scrolling over the window must never change a live RF level: the wheel needs focus first.
    slider->setFocusPolicy(Qt::StrongFocus);
    WheelGuard::install(slider);
    text->setBuddy(slider);
    row->addWidget(text);
    row->addWidget(slider, 1);
    // Connected before the owner's handler, so the label shows a value before the device gets it.
    connect(slider, &QSlider::valueChanged, text,
        [text, label](int new_value) { text->setText(QStringLiteral("%1: %2").arg(label).arg(new_value)); });
    parent->addLayout(row);
    return slider;
}

void MainWindow::_on_clock_source_changed(const QString& text)
{
    spn_user_clk_khz->setEnabled(text == SelectorText::kUserDefinedClock);
    spn_ext_div->setEnabled(text == SelectorText::kExternalClock);
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    _fit_split();
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    if (isVisible())
        _fit_split();
}

void MainWindow::_fit_split()
{
    if (_split_moved)
        return;
    // Equal halves, as equal stretch factors give, except that the tabs get what the current page
    // needs to show whole as long as the log keeps its minimum: a box layout with equal stretch
    // honours an item's minimum the same way.
    const QList<int> sizes = splitter->sizes();
    const int total = sizes.value(0) + sizes.value(1);
    if (total <= 0)
        return;
    int tabs_height = total - total / 2;
    if (auto* scroll = qobject_cast<QScrollArea*>(tabs->currentWidget()); scroll && scroll->widget()) {
        const int around_page = tabs->height() - scroll->viewport()->height();
        const int whole_page = around_page + page_height(*scroll);
        tabs_height = std::max(tabs_height, std::min(whole_page, total - log->minimumHeight()));
    }
    if (tabs_height != sizes.value(0))
        splitter->setSizes({ tabs_height, total - tabs_height });
}

QSize MainWindow::start_size(const QRect& available) const
{
    // The window's minimum lets every page scroll down to PageScroll's least height; the first
    // page shown whole needs its own height there instead, and its own width.
    QSize size = minimumSizeHint().expandedTo(minimumSize());
    if (auto* scroll = qobject_cast<QScrollArea*>(tabs->widget(0)); scroll && scroll->widget()) {
        const QSize least = scroll->minimumSizeHint();
        const QSize page = scroll->widget()->minimumSizeHint();
        size.rheight() += std::max(0, page.height() - least.height());
        size.setWidth(std::max(size.width(), size.width() - least.width() + page.width()));
    }
    // A screen smaller than the window's minimum gets the minimum: the layout allows no less.
    return available.isValid() ? size.boundedTo(available.size()).expandedTo(minimumSizeHint()) : size;
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // The Compensation tab processes events while it waits for the device: its action ends
    // first, then the window closes again.
    if (comp_widget && comp_widget->busy()) {
        connect(comp_widget, &CompensationWidget::aborted, this, &QWidget::close,
            static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::UniqueConnection));
        comp_widget->abort_action();
        event->ignore();
        return;
    }
    _closing = true;
    _playback->request_stop_quietly();
    _session->disconnect();
    QMainWindow::closeEvent(event);
}
