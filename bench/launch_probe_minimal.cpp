// SPDX-License-Identifier: GPL-3.0-or-later
// The yardstick for bench_launch and bench_memory: the least a Qt Widgets program does before its
// first paint. Logs "first paint" when its window first paints, in a logging category at info
// level as the program logs its own first paint, so that both ends pay the same; then it exits,
// printing its peak resident set last ("VmHWM: <n> kB", from /proc/self/status).

#include <QApplication>
#include <QEvent>
#include <QLoggingCategory>
#include <QMainWindow>
#include <QTimer>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Off unless enabled, like the program's start-up category.
Q_LOGGING_CATEGORY(lcProbe, "ardley.startup", QtWarningMsg)

void print_peak()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            std::fprintf(stderr, "%s\n", line.c_str());
}

class FirstPaint : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !_seen) {
            _seen = true;
            qCInfo(lcProbe) << "first paint";
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool _seen = false;
};

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QMainWindow window;
    FirstPaint probe;
    window.installEventFilter(&probe);
    window.resize(500, 500);
    window.show();
    const int status = QApplication::exec();
    print_peak();
    return status;
}
