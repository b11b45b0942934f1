// The yardstick for bench_launch: the least a Qt Widgets program does before its first paint.
// Prints "first paint" on stderr when its window first paints, then exits.

#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QTimer>

#include <cstdio>

namespace {

class FirstPaint : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !_seen) {
            _seen = true;
            std::fputs("first paint\n", stderr);
            std::fflush(stderr);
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
    return QApplication::exec();
}
