// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Hands every activity-log line (the "ardley.activity" logging category, which mirrors each line
// of the main window's log at the moment it is added) to a listener, and keeps those lines off
// stderr. Other messages go on to the handler installed before. One watch at a time.
//
// The lines are logged on the GUI thread, so the listener runs there, inside the window's own
// handler: a listener that wants to act after that handler returns queues its work.

#include <QLoggingCategory>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>

namespace bench {

class ActivityLogWatch {
public:
    using Listener = std::function<void(const QString& line)>;

    explicit ActivityLogWatch(Listener listener)
        : _listener(std::move(listener))
    {
        QLoggingCategory::setFilterRules(QStringLiteral("ardley.activity.info=true"));
        s_current = this;
        _previous = qInstallMessageHandler(&ActivityLogWatch::_handle);
    }
    ~ActivityLogWatch()
    {
        qInstallMessageHandler(_previous);
        s_current = nullptr;
    }
    ActivityLogWatch(const ActivityLogWatch&) = delete;
    ActivityLogWatch& operator=(const ActivityLogWatch&) = delete;

private:
    static void _handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        ActivityLogWatch* self = s_current;
        if (self && context.category && std::strcmp(context.category, "ardley.activity") == 0) {
            self->_listener(text);
            return;
        }
        if (self && self->_previous)
            self->_previous(type, context, text);
        else
            std::fprintf(stderr, "%s\n", qPrintable(text));
    }

    inline static ActivityLogWatch* s_current = nullptr;
    Listener _listener;
    QtMessageHandler _previous = nullptr;
};

} // namespace bench
