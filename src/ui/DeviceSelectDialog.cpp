#include "ui/DeviceSelectDialog.h"

#include "device/ResourcePath.h"
#include "device/SystemScan.h"
#include "ui/LogCategories.h"
#include "ui/Prompts.h"

#include <feld/System.h>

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
#include <exception>
#include <optional>

namespace {

QString from_library(const char* text) { return QString::fromUtf8(text); }

// Keeps a wait cursor up while the GUI thread is blocked on the device.
class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// Connects, with one recovery attempt through Open(), and checks the synthesiser. Returns the
// failure's text, or nothing when the system is ready.
std::optional<QString> connect_and_check(Feld::FeldSystem& system)
{
    try {
        try {
            system.Connect();
        } catch (const std::exception& connect_error) {
            const QString connect_text = from_library(connect_error.what());
            bool opened = false;
            try {
                opened = system.Open();
            } catch (const std::exception& open_error) {
                return QStringLiteral("Connect() failed (%1); Open() also failed (%2)")
                    .arg(connect_text, from_library(open_error.what()));
            }
            if (!opened)
                return QStringLiteral("Connect() failed (%1); Open() returned False").arg(connect_text);
            system.Connect();
        }
        if (!system.Synth().IsValid())
            return QStringLiteral("Synthesiser is not valid on this system (check interface/connection).");
    } catch (const std::exception& e) {
        return from_library(e.what());
    }
    return std::nullopt;
}

} // namespace

DeviceSelectDialog::DeviceSelectDialog(Prompts& prompts, QWidget* splash, QWidget* parent)
    : QDialog(parent)
    , _prompts(prompts)
    , _splash(splash)
{
    setWindowTitle(QStringLiteral("Select Device"));
    const QString icon_file = resource_path(QStringLiteral("Halvern.ico"));
    if (QFileInfo::exists(icon_file))
        setWindowIcon(QIcon(icon_file));
    setModal(true);
    // Clicking the dialog's background takes the focus back to it, where the key sequence is read.
    setFocusPolicy(Qt::ClickFocus);

    auto* layout = new QVBoxLayout(this);

    lbl_status = new QLabel(QStringLiteral("Scanning for devices..."), this);
    layout->addWidget(lbl_status);

    auto* device_row = new QHBoxLayout;
    auto* lbl_device = new QLabel(QStringLiteral("Device:"), this);
    cmb_devices = new QComboBox(this);
    cmb_devices->setAccessibleName(QStringLiteral("Device"));
    lbl_device->setBuddy(cmb_devices);
    device_row->addWidget(lbl_device);
    device_row->addWidget(cmb_devices, 1);
    layout->addLayout(device_row);

    auto* button_row = new QHBoxLayout;
    btn_rescan = new QPushButton(QStringLiteral("Rescan"), this);
    btn_connect = new QPushButton(QStringLiteral("Connect"), this);
    btn_close = new QPushButton(QStringLiteral("Close"), this);
    for (QPushButton* button : { btn_rescan, btn_connect, btn_close })
        button->setAccessibleName(button->text());
    button_row->addWidget(btn_rescan);
    button_row->addStretch(1);
    button_row->addWidget(btn_connect);
    button_row->addWidget(btn_close);
    layout->addLayout(button_row);

    connect(btn_rescan, &QPushButton::clicked, this, &DeviceSelectDialog::rescan);
    connect(btn_connect, &QPushButton::clicked, this, &DeviceSelectDialog::_on_connect);
    connect(btn_close, &QPushButton::clicked, this, &DeviceSelectDialog::reject);

    rescan();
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
    for (const auto& system : _attempted) {
        if (system == choice.system)
            continue;
        try {
            system->Disconnect();
        } catch (const std::exception&) {
            // Nothing is left to do for a link that cannot even be closed.
        }
    }
    _attempted.clear();
    return choice;
}

std::shared_ptr<Feld::FeldSystem> DeviceSelectDialog::selected_system() const
{
    const int index = cmb_devices->currentIndex();
    if (index < 0 || static_cast<std::size_t>(index) >= _systems.size())
        return nullptr;
    return _systems[static_cast<std::size_t>(index)];
}

void DeviceSelectDialog::rescan()
{
    cmb_devices->clear();
    lbl_status->setText(QStringLiteral("Scanning for devices..."));
    // Let the status text paint before the scan blocks the GUI thread.
    QCoreApplication::processEvents();

    try {
        const BusyCursor busy;
        _systems = scan_systems();
    } catch (const std::exception& e) {
        _systems.clear();
        lbl_status->setText(QStringLiteral("Scan failed: %1").arg(from_library(e.what())));
        btn_connect->setEnabled(false);
        return;
    }
    if (_systems.empty()) {
        lbl_status->setText(QStringLiteral("No devices found."));
        btn_connect->setEnabled(false);
        return;
    }
    lbl_status->setText(QStringLiteral("Found %1 device(s). Select one and click Connect.")
                            .arg(static_cast<qsizetype>(_systems.size())));
    for (const auto& system : _systems)
        cmb_devices->addItem(_system_label(system));
    cmb_devices->setCurrentIndex(0);
    btn_connect->setEnabled(true);
}

QString DeviceSelectDialog::_system_label(const std::shared_ptr<Feld::FeldSystem>& system) const
{
    QString port = QStringLiteral("UnknownPort");
    try {
        port = QString::fromStdString(system->ConnPort());
    } catch (const std::exception&) {
    }
    QString model = QStringLiteral("UnknownModel");
    try {
        model = QString::fromStdString(system->Synth().Model());
    } catch (const std::exception&) {
    }
    return port + QStringLiteral("  |  ") + model;
}

void DeviceSelectDialog::_on_connect()
{
    const auto system = selected_system();
    if (!system)
        return;
    if (std::find(_attempted.begin(), _attempted.end(), system) == _attempted.end())
        _attempted.push_back(system);

    std::optional<QString> failure;
    {
        const BusyCursor busy;
        failure = connect_and_check(*system);
    }
    if (failure) {
        _prompts.critical(this, QStringLiteral("Connect Failed"), *failure);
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
    QDialog::keyPressEvent(event);
}
