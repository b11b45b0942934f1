// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/SystemChooser.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <memory>
#include <vector>

class Prompts;
class QComboBox;
class WrapLabel;
class QPushButton;

namespace Feld {
class FeldSystem;
}

/// How the device selection dialog ended.
struct DeviceChoice {
    enum class Outcome {
        Closed, ///< closed without a connection
        Trial, ///< trial mode: no system
        Connected, ///< `system` is connected and its synthesiser is valid
    };
    Outcome outcome = Outcome::Closed;
    std::shared_ptr<Feld::FeldSystem> system;
};

/// The first window: scans for systems, lists them, connects to the one the operator picks and
/// checks its synthesiser. Shift held with R, W, T typed in a row ends it in trial mode instead.
/// GUI thread only; the scan and the connect block it.
class DeviceSelectDialog : public QDialog {
    Q_OBJECT

public:
    /// Scans once before returning. `splash`, if any, is closed when the dialog is first shown.
    explicit DeviceSelectDialog(Prompts& prompts, QWidget* splash = nullptr, QWidget* parent = nullptr);

    /// Runs the dialog modally and returns its outcome().
    static DeviceChoice get_connected_system(QWidget* parent, Prompts& prompts, QWidget* splash = nullptr);

    /// The outcome once the dialog has ended. Disconnects every system that a connect attempt left
    /// connected or open, except the one returned, so no link outlives the dialog unused.
    DeviceChoice outcome();

    /// The system of the current entry, or nullptr.
    std::shared_ptr<Feld::FeldSystem> selected_system() const;
    bool trial_mode_requested() const { return _trial_mode_requested; }

    WrapLabel* lbl_status = nullptr;
    QComboBox* cmb_devices = nullptr;
    QPushButton* btn_rescan = nullptr;
    QPushButton* btn_connect = nullptr;
    QPushButton* btn_close = nullptr;

public Q_SLOTS:
    void rescan();

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void _on_connect();

    Prompts& _prompts;
    QPointer<QWidget> _splash;
    bool _splash_closed = false;
    bool _first_paint_logged = false;
    QString _recorded_letters;
    bool _trial_mode_requested = false;
    SystemChooser _chooser;
    std::shared_ptr<Feld::FeldSystem> _connected;
};
