// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

class QWidget;

/// Lets a control take the mouse wheel only while it has the keyboard focus. Without focus the
/// wheel passes on to the parents, so scrolling over a page scrolls the page and never changes
/// the control's value. The keyboard is left alone. GUI thread only.
class WheelGuard : public QObject {
    Q_OBJECT

public:
    /// Guards `control`; the guard is a child of it and goes with it.
    static void install(QWidget* control);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit WheelGuard(QWidget* control);
};
