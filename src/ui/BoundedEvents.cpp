// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/BoundedEvents.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

namespace {

bool held_when_late(const QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletMove:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
        return true;
    default:
        return false;
    }
}

} // namespace

// The loop level is read here because processEvents() does not raise it while a nested exec()
// does, so a differing level later marks events that belong to a modal loop.
BoundedEvents::BoundedEvents(std::chrono::milliseconds budget)
    : _budget_ms(budget.count())
    , _loop_level(QThread::currentThread()->loopLevel())
{
    _clock.start();
}

void BoundedEvents::process(std::chrono::milliseconds budget)
{
    BoundedEvents bound(budget);
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    app->installEventFilter(&bound);
    // The time limit is checked only between passes, so a single long pass can overrun it; the
    // filter covers that case.
    QCoreApplication::processEvents(QEventLoop::AllEvents, int(budget.count()));
    app->removeEventFilter(&bound);
    // A receiver deleted meanwhile leaves a null QPointer, and its event is freed with the list.
    // Otherwise release() hands the event to Qt's queue, which deletes it after delivery.
    for (auto& [receiver, event] : bound._held)
        if (receiver)
            QCoreApplication::postEvent(receiver, event.release());
}

// With a 50 ms budget, a key press at 49 ms is delivered and one at 50 ms is held.
bool BoundedEvents::eventFilter(QObject* watched, QEvent* event)
{
    // Input for a modal loop opened by a handler is that loop's: holding it would freeze it.
    if (!held_when_late(event) || _clock.elapsed() < _budget_ms || QThread::currentThread()->loopLevel() != _loop_level)
        return false;
    // The original event belongs to its sender and may not outlive this call, so a copy is kept.
    _held.emplace_back(watched, std::unique_ptr<QEvent>(event->clone()));
    return true;
}
