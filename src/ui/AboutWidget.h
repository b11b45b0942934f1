// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class QLabel;

class DeviceSession;

/// The About tab: the device's connection, model, description and firmware versions, the
/// library's version, and below them the program's own version.
///
/// Reads everything once while it is built and never refreshes. A value that cannot be read
/// shows "-"; nothing is logged. In trial mode (no system) only the library version is known.
class AboutWidget : public QWidget {
    Q_OBJECT

public:
    explicit AboutWidget(std::shared_ptr<DeviceSession> session, QWidget* parent = nullptr);

    // Value labels, selectable with the mouse so that an operator can copy them.
    QLabel* lbl_conn = nullptr;
    QLabel* lbl_device_model = nullptr;
    QLabel* lbl_device_desc = nullptr;
    QLabel* lbl_device_fw = nullptr;
    QLabel* lbl_ctrl_fw = nullptr;
    QLabel* lbl_synth_fw = nullptr;
    QLabel* lbl_sdk_ver = nullptr;
    QLabel* lbl_program_ver = nullptr;

protected:
    /// One "Device version:" row when the two texts are the same character for character, else a
    /// "Controller FW version:" and a "Synth FW version:" row.
    void _show_versions(const QString& controller, const QString& synthesiser);

private:
    /// The query's text, or `fallback` when it raises or yields an empty text.
    static QString _safe_text(const std::function<std::string()>& query, const QString& fallback = QStringLiteral("-"));
    static void _set_row_visible(QLabel* caption, QLabel* value, bool visible);
    static void _show(QLabel* label, const QString& text);
    void _populate();

    std::shared_ptr<DeviceSession> _session;
    QLabel* _device_fw_row = nullptr;
    QLabel* _ctrl_fw_row = nullptr;
    QLabel* _synth_fw_row = nullptr;
};
