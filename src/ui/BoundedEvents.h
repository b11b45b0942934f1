// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

class QEvent;

/// Handles the GUI thread's pending events for about `budget`, for a caller that waits in slices
/// and keeps the window alive between them. Processing stops once the budget is spent; input
/// (mouse, wheel, keys, touch) that comes after that, even within one pass of the event loop,
/// is held back and posted again in its order when the call returns, so that no amount of input
/// holds the caller longer than the budget and the slowest single handler. Everything else,
/// closing the window included, is handled as usual. A modal loop opened meanwhile gets its
/// input as ever. GUI thread only.
class BoundedEvents : public QObject {
public:
    static void process(std::chrono::milliseconds budget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit BoundedEvents(std::chrono::milliseconds budget);

    QElapsedTimer _clock;
    const qint64 _budget_ms;
    const int _loop_level;
    std::vector<std::pair<QPointer<QObject>, std::unique_ptr<QEvent>>> _held;
};
