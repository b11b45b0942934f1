// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/AboutWidget.h"

#include "device/DeviceCall.h"
#include "device/DeviceSession.h"
#include "device/FailureWords.h"
#include "ui/WholeText.h"

#include "ardley_version.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <utility>

namespace {

QLabel* value_label(QWidget* parent)
{
    auto* label = new QLabel(QStringLiteral("-"), parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    // A word longer than the row never widens the window: the row's width is the layout's.
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    label->setSizePolicy(policy);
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
    // The device's texts can be of any length and without spaces: they wrap at their spaces and
    // show as given, nothing inserted, so that what is selected and copied is the device's text; a
    // word too long for the row is cut at its edge, and the tooltip holds the text whole.
    // A label wraps, so it may hold more than a line's bound.
    constexpr qsizetype kBound = 4 * FailureWords::kDisplayBound;
    constexpr qsizetype kLongWord = 40;
    const QString shown = FailureWords::bounded(text, kBound);
    label->setText(shown);
    qsizetype run = 0;
    qsizetype longest = 0;
    for (const QChar c : shown) {
        run = c.isSpace() ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    const bool may_be_cut = shown != text || longest > kLongWord;
    label->setToolTip(may_be_cut ? whole_text_tooltip(FailureWords::bounded(text, kBound)) : QString());
    show_tips_wrapped(label);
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
