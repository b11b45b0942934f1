// Launch time of the program to its device dialog shown, side by side with a minimal Qt Widgets
// program's launch to its first paint, both offscreen, alternating runs. Reports the medians and
// their ratio. The program's time includes its first device scan (the simulator's default
// discovery time), since an operator waits for that as well.

#include "BenchFigure.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

constexpr int kRuns = 15;
constexpr int kDeadlineMs = 20000;

// Milliseconds from spawn until `marker` appears on the child's stderr; the child is then ended.
std::optional<double> time_to_marker(const QString& program, const QByteArray& marker)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("ardley.startup.info=true"));
    process.setProcessEnvironment(env);
    process.setReadChannel(QProcess::StandardError);

    QElapsedTimer clock;
    clock.start();
    process.start(program, {});
    QByteArray output;
    std::optional<double> elapsed;
    while (clock.elapsed() < kDeadlineMs && process.state() != QProcess::NotRunning) {
        if (process.waitForReadyRead(100)) {
            output += process.readAllStandardError();
            if (output.contains(marker)) {
                elapsed = double(clock.nsecsElapsed()) / 1e6;
                break;
            }
        }
    }
    process.kill();
    process.waitForFinished(5000);
    if (!elapsed)
        std::fprintf(stderr, "%s: no \"%s\" within %d ms\n", qPrintable(program), marker.constData(), kDeadlineMs);
    return elapsed;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QDir dir(QCoreApplication::applicationDirPath());
    const QString program = dir.filePath(QStringLiteral("ardley-controller"));
    const QString minimal = dir.filePath(QStringLiteral("launch-probe-minimal"));

    std::vector<double> program_ms;
    std::vector<double> minimal_ms;
    for (int i = 0; i < kRuns; ++i) {
        const auto a = time_to_marker(minimal, "first paint");
        const auto b = time_to_marker(program, "Device selection dialog shown.");
        if (!a || !b)
            return 1;
        minimal_ms.push_back(*a);
        program_ms.push_back(*b);
    }
    const double m_min = median(minimal_ms);
    const double m_prog = median(program_ms);
    std::printf("launch, offscreen, %d runs each (medians):\n", kRuns);
    std::printf("  minimal Qt program to first paint:   %8.1f ms\n", m_min);
    std::printf("  ardley-controller to device dialog:  %8.1f ms\n", m_prog);
    std::printf("  ratio: %.2f\n", m_prog / m_min);
    bench::print_figure("launch to device dialog, median of 15", m_prog, "ms",
        bench::with_unit(m_min, "ms") + " (minimal Qt to first paint)", bench::ratio(m_prog, m_min));
    return 0;
}
