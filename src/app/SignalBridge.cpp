// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/SignalBridge.h"

#include <QApplication>
#include <QEvent>
#include <QList>
#include <QLoggingCategory>
#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace {

Q_LOGGING_CATEGORY(lcSignals, "ardley.signals", QtInfoMsg)

constexpr int kSignals[] = { SIGTERM, SIGINT, SIGHUP };

int g_pipe[2] = { -1, -1 };
// Lock-free, so testing and setting it is safe inside a handler.
std::atomic_flag g_signalled = ATOMIC_FLAG_INIT;

// Async-signal-safe calls only: the rest waits for the event loop.
void on_signal(int signo)
{
    if (g_signalled.test_and_set())
        ::_exit(128 + signo);
    const int saved_errno = errno;
    const auto byte = static_cast<unsigned char>(signo);
    // Non-blocking: a full pipe already holds a signal, and the loop needs only the first.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = saved_errno;
}

// The windows an operator closes; splash screens, popups and tool tips are left to their owners.
bool closable(const QWidget* widget)
{
    const Qt::WindowType type = widget->windowType();
    return type == Qt::Window || type == Qt::Dialog;
}

} // namespace

SignalBridge::SignalBridge(QObject* parent)
    : QObject(parent)
{
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qCWarning(lcSignals) << "No pipe for signals; SIGTERM, SIGINT and SIGHUP keep their default handling:"
                             << qt_error_string(errno);
        return;
    }
    _notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(_notifier, &QSocketNotifier::activated, this, &SignalBridge::_on_readable);

    struct sigaction action { };
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // Calls that the signal interrupts on other threads carry on as if it had not come.
    action.sa_flags = SA_RESTART;
    for (const int signo : kSignals)
        ::sigaction(signo, &action, nullptr);
}

SignalBridge::~SignalBridge()
{
    if (!_notifier)
        return;
    for (const int signo : kSignals)
        std::signal(signo, SIG_DFL);
    delete std::exchange(_notifier, nullptr);
    ::close(std::exchange(g_pipe[0], -1));
    ::close(std::exchange(g_pipe[1], -1));
}

void SignalBridge::_on_readable()
{
    unsigned char byte = 0;
    int first = 0;
    while (::read(g_pipe[0], &byte, 1) == 1)
        if (first == 0)
            first = byte;
    if (first == 0 || _received != 0)
        return;
    _received = first;
    qCInfo(lcSignals).noquote() << QStringLiteral("Signal %1 received: closing the open windows.").arg(first);
    // Windows that show or hide from now on (the next dialog, the window under a closed box)
    // are taken in turn.
    qApp->installEventFilter(this);
    Q_EMIT shut_down_requested(first);
    _close_next();
}

void SignalBridge::_close_next()
{
    _close_queued = false;
    // Only the topmost modal window takes input, so it goes first, as the operator's would.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        modal->close();
        return;
    }
    QList<QPointer<QWidget>> windows;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && closable(widget))
            windows << widget;
    // A window may refuse for now (the main window while a compensation step winds down); it
    // closes itself once it may.
    for (const QPointer<QWidget>& window : windows)
        if (window)
            window->close();
}

void SignalBridge::_queue_close()
{
    if (_close_queued)
        return;
    _close_queued = true;
    QMetaObject::invokeMethod(this, &SignalBridge::_close_next, Qt::QueuedConnection);
}

bool SignalBridge::eventFilter(QObject* watched, QEvent* event)
{
    if ((event->type() == QEvent::Show || event->type() == QEvent::Hide) && watched->isWidgetType()) {
        const auto* widget = static_cast<const QWidget*>(watched);
        if (widget->isWindow() && closable(widget))
            _queue_close();
    }
    return QObject::eventFilter(watched, event);
}
