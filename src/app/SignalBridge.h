// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

class QSocketNotifier;

/// Turns SIGTERM, SIGINT and SIGHUP into the close the operator would make at that moment: a
/// dialog is closed (the device dialog as if closed, the project dialog as if cancelled, a message
/// box as if acknowledged), then the main window is closed, which stops a playback, disconnects
/// and winds its threads up as its close does. A window that shows after the signal is closed the
/// same way. So the program ends by the way out that close gives, with its exit status.
///
/// The handler only writes the signal's number to a pipe that the GUI thread's event loop reads;
/// everything else happens there, when the loop next runs. A second signal, while the first is
/// pending or the shut-down it started is under way, ends the process at once with status
/// 128 + its number.
///
/// One per process, made on the GUI thread after the QApplication, kept until the end of main();
/// its destruction gives the three signals their default handling back.
class SignalBridge : public QObject {
    Q_OBJECT

public:
    explicit SignalBridge(QObject* parent = nullptr);
    ~SignalBridge() override;
    SignalBridge(const SignalBridge&) = delete;
    SignalBridge& operator=(const SignalBridge&) = delete;

    /// The number of the signal being handled, or 0 before any.
    int received() const { return _received; }

Q_SIGNALS:
    /// Once, on the GUI thread, when the first signal is taken from the pipe.
    void shut_down_requested(int signo);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _on_readable();
    void _close_next();
    void _queue_close();

    QSocketNotifier* _notifier = nullptr;
    int _received = 0;
    bool _close_queued = false;
};
