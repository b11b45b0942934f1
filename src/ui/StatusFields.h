// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>

class ElidedLabel;
class QStatusBar;

/// The main window's status bar: what the system, the images, the compensation action and the
/// amplifier are doing now, and what the last failure meant. Each field is elided with its whole
/// text in the tooltip, and its accessible name carries the text, so screen readers read the state.
/// GUI thread only.
class StatusFields : public QObject {
    Q_OBJECT

public:
    explicit StatusFields(QStatusBar* bar);

    ElidedLabel* system = nullptr;
    ElidedLabel* images = nullptr;
    ElidedLabel* compensation = nullptr;
    ElidedLabel* amplifier = nullptr;
    ElidedLabel* failure = nullptr;
    ElidedLabel* project = nullptr;

    void set_system(const QString& text, bool warning);
    void set_images(const QString& text, bool failed = false);
    void set_compensation(const QString& text);
    void set_amplifier(const QString& text, bool unknown);
    void set_failure(const QString& text);
    /// The project's file name; its whole path in the tooltip.
    void set_project(const QString& path);

private:
    void _set(ElidedLabel* field, const QString& name, const QString& text);
    static void _mark(ElidedLabel* field, bool marked, bool error);
};
