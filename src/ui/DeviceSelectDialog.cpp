// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/DeviceSelectDialog.h"

#include "device/DeviceCall.h"
#include "device/FailureWords.h"
#include "device/ResourcePath.h"
#include "ui/LogCategories.h"
#include "ui/Prompts.h"
#include "ui/WholeText.h"
#include "ui/WrapLabel.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include <optional>

namespace {

// Keeps a wait cursor up while the GUI thread is blocked on the device.
class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// The dialog fits a small screen whatever the device reports.
constexpr int kMaxWidth = 800;
constexpr int kMaxWidthMargin = 40;
constexpr int kDeviceListChars = 32;

} // namespace

DeviceSelectDialog::DeviceSelectDialog(Prompts& prompts, QWidget* splash, QWidget* parent)
    : QDialog(parent)
    , _prompts(prompts)
    , _splash(splash)
{
    setWindowTitle(QStringLiteral("Select Device"));
    // The program's icon, unless the application has it already for all its windows.
    const QString icon_file = resource_path(QStringLiteral("Halvern.ico"));
    if (QApplication::windowIcon().isNull() && QFileInfo::exists(icon_file))
        setWindowIcon(QIcon(icon_file));
    setModal(true);
    // Clicking the dialog's background takes the focus back to it, where the key sequence is read.
    setFocusPolicy(Qt::ClickFocus);

    auto* layout = new QVBoxLayout(this);

    lbl_status = new WrapLabel(this);
    lbl_status->setText(QStringLiteral("Scanning for devices..."));
    // A scan failure's text comes from the device: it wraps, also inside long words, and keeps
    // every character as the device gave it, so a path copied from it is the path.
    lbl_status->setMaximumWidth(kMaxWidth - kMaxWidthMargin);
    layout->addWidget(lbl_status);

    auto* device_row = new QHBoxLayout;
    auto* lbl_device = new QLabel(QStringLiteral("Device:"), this);
    cmb_devices = new QComboBox(this);
    cmb_devices->setAccessibleName(QStringLiteral("Device"));
    // A model name of any length must not push the buttons off the screen: the list is as wide as
    // a usual entry, and the whole entry shows in the popup and the tooltip.
    cmb_devices->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cmb_devices->setMinimumContentsLength(kDeviceListChars);
    cmb_devices->view()->setTextElideMode(Qt::ElideMiddle);
    show_tips_wrapped(cmb_devices);
    show_tips_wrapped(cmb_devices->view()->viewport());
    connect(cmb_devices, &QComboBox::currentTextChanged, cmb_devices,
        [this](const QString& text) { cmb_devices->setToolTip(whole_text_tooltip(text)); });
    lbl_device->setBuddy(cmb_devices);
    device_row->addWidget(lbl_device);
    device_row->addWidget(cmb_devices, 1);
    layout->addLayout(device_row);

    auto* button_row = new QHBoxLayout;
    btn_rescan = new QPushButton(QStringLiteral("Rescan"), this);
    btn_connect = new QPushButton(QStringLiteral("Connect"), this);
    btn_close = new QPushButton(QStringLiteral("Close"), this);
    for (QPushButton* button : { btn_rescan, btn_connect, btn_close }) {
        button->setAccessibleName(button->text());
        // Enter must connect the entry the operator picked, never rescan and lose it.
        button->setAutoDefault(false);
    }
    btn_connect->setDefault(true);
    button_row->addWidget(btn_rescan);
    button_row->addStretch(1);
    button_row->addWidget(btn_connect);
    button_row->addWidget(btn_close);
    layout->addLayout(button_row);

    connect(btn_rescan, &QPushButton::clicked, this, &DeviceSelectDialog::rescan);
    connect(btn_connect, &QPushButton::clicked, this, &DeviceSelectDialog::_on_connect);
    connect(btn_close, &QPushButton::clicked, this, &DeviceSelectDialog::reject);

    rescan();
    setMaximumWidth(kMaxWidth);
}

DeviceChoice DeviceSelectDialog::get_connected_system(QWidget* parent, Prompts& prompts, QWidget* splash)
{
    DeviceSelectDialog dialog(prompts, splash, parent);
    dialog.exec();
    return dialog.outcome();
}

DeviceChoice DeviceSelectDialog::outcome()
{
    DeviceChoice choice;
    if (result() == QDialog::Accepted) {
        if (_trial_mode_requested) {
            choice.outcome = DeviceChoice::Outcome::Trial;
        } else if (_connected) {
            choice.outcome = DeviceChoice::Outcome::Connected;
            choice.system = _connected;
        }
    }
    _chooser.release_attempts(choice.system);
    return choice;
}

std::shared_ptr<Feld::FeldSystem> DeviceSelectDialog::selected_system() const
{
    const int index = cmb_devices->currentIndex();
    return index < 0 ? nullptr : _chooser.system(static_cast<std::size_t>(index));
}

void DeviceSelectDialog::rescan()
{
    cmb_devices->clear();
    lbl_status->setText(QStringLiteral("Scanning for devices..."));
    // Let the status text paint before the scan blocks the GUI thread.
    QCoreApplication::processEvents();

    QString failure;
    bool scanned = false;
    {
        const BusyCursor busy;
        scanned
            = guard_device_call([this] { _chooser.rescan(); }, [&failure](const QString& error) { failure = error; });
    }
    if (!scanned) {
        lbl_status->setText(FailureWords::bounded(QStringLiteral("Scan failed: %1").arg(failure)));
        btn_connect->setEnabled(false);
        return;
    }
    if (_chooser.size() == 0) {
        lbl_status->setText(QStringLiteral("No devices found."));
        btn_connect->setEnabled(false);
        return;
    }
    lbl_status->setText(QStringLiteral("Found %1 device(s). Select one and click Connect.")
                            .arg(static_cast<qsizetype>(_chooser.size())));
    for (std::size_t index = 0; index < _chooser.size(); ++index) {
        cmb_devices->addItem(_chooser.label(index));
        cmb_devices->setItemData(cmb_devices->count() - 1, whole_text_tooltip(_chooser.label(index)), Qt::ToolTipRole);
    }
    cmb_devices->setCurrentIndex(0);
    btn_connect->setEnabled(true);
}

void DeviceSelectDialog::_on_connect()
{
    const auto system = selected_system();
    if (!system)
        return;
    std::optional<QString> failure;
    {
        const BusyCursor busy;
        failure = _chooser.connect(static_cast<std::size_t>(cmb_devices->currentIndex()));
    }
    if (failure) {
        _prompts.critical(this, QStringLiteral("Connect Failed"), *failure,
            QStringLiteral("System: %1").arg(_chooser.label(static_cast<std::size_t>(cmb_devices->currentIndex()))));
        return;
    }
    _connected = system;
    accept();
}

void DeviceSelectDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    activateWindow();
    raise();
    setFocus(Qt::OtherFocusReason);
    if (_splash_closed)
        return;
    _splash_closed = true;
    if (_splash)
        _splash->close();
    qCInfo(lcStartup) << "Device selection dialog shown.";
}

void DeviceSelectDialog::paintEvent(QPaintEvent* event)
{
    QDialog::paintEvent(event);
    // What an operator sees first; a launch is timed to this line.
    if (!_first_paint_logged) {
        _first_paint_logged = true;
        qCInfo(lcStartup) << "Device selection dialog first painted.";
    }
}

void DeviceSelectDialog::keyPressEvent(QKeyEvent* event)
{
    // Told apart by key code, so the sequence works whatever the keyboard layout types.
    const int key = event->key();
    const bool shift = event->modifiers().testFlag(Qt::ShiftModifier);
    if (shift && (key == Qt::Key_R || key == Qt::Key_W || key == Qt::Key_T)) {
        _recorded_letters.append(QChar(key));
        if (_recorded_letters.size() > 3)
            _recorded_letters.remove(0, _recorded_letters.size() - 3);
        if (_recorded_letters == QLatin1String("RWT")) {
            _trial_mode_requested = true;
            accept();
            return;
        }
    } else {
        _recorded_letters.clear();
    }
    // The dialog keeps the focus, where the sequence is read; the arrows still move the selection.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && (key == Qt::Key_Up || key == Qt::Key_Down) && cmb_devices->count() > 0) {
        const int step = key == Qt::Key_Down ? 1 : -1;
        cmb_devices->setCurrentIndex(std::clamp(cmb_devices->currentIndex() + step, 0, cmb_devices->count() - 1));
        return;
    }
    QDialog::keyPressEvent(event);
}
