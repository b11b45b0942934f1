// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/WheelGuard.h"

#include <QEvent>
#include <QWidget>

WheelGuard::WheelGuard(QWidget* control)
    : QObject(control)
{
}

void WheelGuard::install(QWidget* control) { control->installEventFilter(new WheelGuard(control)); }

bool WheelGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Wheel) {
        auto* control = qobject_cast<QWidget*>(watched);
        if (control && !control->hasFocus()) {
            // Ignored rather than eaten: the application hands it to the parent, which scrolls.
            event->ignore();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}
