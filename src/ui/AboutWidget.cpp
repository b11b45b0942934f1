// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/AboutWidget.h"

#include "device/DeviceCall.h"
#include "device/DeviceSession.h"
#include "device/FailureWords.h"

#include "ardley_version.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

#include <exception>
#include <utility>

namespace {

QLabel* value_label(QWidget* parent)
{
    auto* label = new QLabel(QStringLiteral("-"), parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    return label;
}

// Adds "caption value" to `form` and returns the caption, so that the row can be hidden whole.
QLabel* add_row(QFormLayout* form, const QString& caption, QLabel* value)
{
    auto* label = new QLabel(caption, value->parentWidget());
    label->setBuddy(value);
    form->addRow(label, value);
    return label;
}

} // namespace

AboutWidget::AboutWidget(std::shared_ptr<DeviceSession> session, QWidget* parent)
    : QWidget(parent)
    , _session(session ? std::move(session) : std::make_shared<DeviceSession>())
{
    auto* layout = new QVBoxLayout(this);

    auto* versions = new QGroupBox(QStringLiteral("Device Versions"), this);
    auto* versions_form = new QFormLayout(versions);
    lbl_conn = value_label(versions);
    lbl_device_model = value_label(versions);
    lbl_device_desc = value_label(versions);
    lbl_device_fw = value_label(versions);
    lbl_ctrl_fw = value_label(versions);
    lbl_synth_fw = value_label(versions);
    add_row(versions_form, QStringLiteral("Connection:"), lbl_conn);
    add_row(versions_form, QStringLiteral("Device model:"), lbl_device_model);
    add_row(versions_form, QStringLiteral("Device description:"), lbl_device_desc);
    _device_fw_row = add_row(versions_form, QStringLiteral("Device version:"), lbl_device_fw);
    _ctrl_fw_row = add_row(versions_form, QStringLiteral("Controller FW version:"), lbl_ctrl_fw);
    _synth_fw_row = add_row(versions_form, QStringLiteral("Synth FW version:"), lbl_synth_fw);
    layout->addWidget(versions);

    auto* sdk = new QGroupBox(QStringLiteral("SDK Information"), this);
    auto* sdk_form = new QFormLayout(sdk);
    lbl_sdk_ver = value_label(sdk);
    add_row(sdk_form, QStringLiteral("SDK version:"), lbl_sdk_ver);
    layout->addWidget(sdk);

    // The program's own version, so that an operator can tell which build reports what.
    auto* program = new QGroupBox(QStringLiteral("Program Information"), this);
    auto* program_form = new QFormLayout(program);
    lbl_program_ver = value_label(program);
    add_row(program_form, QStringLiteral("Program version:"), lbl_program_ver);
    layout->addWidget(program);

    layout->addStretch(1);

    _populate();
}

QString AboutWidget::_safe_text(const std::function<std::string()>& query, const QString& fallback)
{
    QString text;
    guard_device_call([&] { text = QString::fromStdString(query()); }, [](const QString&) {});
    return text.isEmpty() ? fallback : text;
}

void AboutWidget::_set_row_visible(QLabel* caption, QLabel* value, bool visible)
{
    caption->setVisible(visible);
    value->setVisible(visible);
}

void AboutWidget::_show(QLabel* label, const QString& text)
{
    // The device's texts can be of any length and without spaces: they wrap anywhere and show cut,
    // the whole text in the tooltip, so that no model name widens the window.
    // A label wraps, so it may hold more than a line's bound.
    constexpr qsizetype kBound = 4 * FailureWords::kDisplayBound;
    const QString shown = FailureWords::breakable(FailureWords::bounded(text, kBound));
    label->setText(shown);
    label->setToolTip(shown == text ? QString() : FailureWords::bounded(text, kBound));
}

void AboutWidget::_populate()
{
    // Each query is guarded on its own, so one unreadable value leaves the others filled.
    _show(lbl_conn, _safe_text([this] { return _session->conn_port(); }));
    // Model and description name the system, which the controller speaks for.
    _show(lbl_device_model, _safe_text([this] { return _session->controller_model(); }));
    _show(lbl_device_desc, _safe_text([this] { return _session->controller_description(); }));
    const QString controller = _safe_text([this] { return _session->controller_version(); });
    const QString synthesiser = _safe_text([this] { return _session->synthesiser_version(); });
    _show_versions(controller, synthesiser);
    _show(lbl_sdk_ver, _safe_text([] { return DeviceSession::library_version(); }));
    _show(lbl_program_ver, QString::fromLatin1(kArdleyVersion));
}

void AboutWidget::_show_versions(const QString& controller, const QString& synthesiser)
{
    // Exact comparison: versions that differ only in case or spacing are still two builds.
    const bool shared = controller == synthesiser;
    _show(lbl_device_fw, shared ? controller : QStringLiteral("-"));
    _show(lbl_ctrl_fw, shared ? QStringLiteral("-") : controller);
    _show(lbl_synth_fw, shared ? QStringLiteral("-") : synthesiser);
    _set_row_visible(_device_fw_row, lbl_device_fw, shared);
    _set_row_visible(_ctrl_fw_row, lbl_ctrl_fw, !shared);
    _set_row_visible(_synth_fw_row, lbl_synth_fw, !shared);
}
