// SPDX-License-Identifier: GPL-3.0-or-later
// Launch time of the program to its device dialog's first paint, side by side with a minimal Qt
// Widgets program's launch to its first paint, all offscreen, taking turns; both log that paint in
// the same logging category. Reports the medians and their
// ratios. The program's time includes its first device scan, since an operator waits for that as
// well: once with simulated systems that answer the scan at once (a configuration file like the
// default world but with no discovery time), the program's own share; once with the default world
// (150 ms of discovery), for information.

#include "BenchFigure.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

constexpr int kRuns = 15;
constexpr int kDeadlineMs = 20000;

// The default world's two systems, answering a scan at once.
constexpr char kInstantDiscovery[] = R"({ "systems": [
  { "port": "SIM0", "properties": { "discovery_ms": 0 } },
  { "port": "SIM1",
    "controller": { "model": "Feld CTL-2", "description": "Feld compact controller", "version": "2.7.1" },
    "synthesiser": { "model": "Feld DDS-2", "description": "Feld 2-channel DDS synthesiser", "version": "2.6.4" },
    "properties": { "channel_count": 2, "random_seed": 2, "discovery_ms": 0 } } ] }
)";

// Milliseconds from spawn until `marker` appears on the child's stderr; the child is then ended.
// `sim_config`: the simulator configuration the child reads (empty: the default world).
std::optional<double> time_to_marker(const QString& program, const QByteArray& marker, const QString& sim_config = {})
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("FELDLIB_SIM"));
    if (!sim_config.isEmpty())
        env.insert(QStringLiteral("FELDLIB_SIM"), sim_config);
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

    QTemporaryDir temp;
    const QString instant = temp.filePath(QStringLiteral("instant-discovery.json"));
    QFile config(instant);
    if (!temp.isValid() || !config.open(QIODevice::WriteOnly) || config.write(kInstantDiscovery) < 0) {
        std::fprintf(stderr, "bench_launch: cannot write the simulator configuration\n");
        return 1;
    }
    config.close();

    const QByteArray shown = "Device selection dialog first painted.";
    std::vector<double> minimal_ms;
    std::vector<double> instant_ms;
    std::vector<double> default_ms;
    for (int i = 0; i < kRuns; ++i) {
        const auto a = time_to_marker(minimal, "first paint");
        const auto b = time_to_marker(program, shown, instant);
        const auto c = time_to_marker(program, shown);
        if (!a || !b || !c)
            return 1;
        minimal_ms.push_back(*a);
        instant_ms.push_back(*b);
        default_ms.push_back(*c);
    }
    const double m_min = median(minimal_ms);
    const double m_instant = median(instant_ms);
    const double m_default = median(default_ms);
    constexpr double kGoalRatio = 1.3;
    std::printf("launch, offscreen, %d runs each, taking turns (medians):\n", kRuns);
    std::printf("  minimal Qt program to first paint:                        %8.1f ms\n", m_min);
    std::printf("  ardley-controller to dialog painted, discovery at once:    %8.1f ms (%.2fx)\n", m_instant,
        m_instant / m_min);
    std::printf("  ardley-controller to dialog painted, default world:        %8.1f ms (%.2fx)\n", m_default,
        m_default / m_min);
    bench::print_figure("launch to device dialog painted, systems answering discovery at once, median of 15", m_instant,
        "ms", bench::with_unit(m_min, "ms") + " (minimal Qt to first paint)", bench::ratio(m_instant, m_min),
        "<= 1.3x minimal Qt", bench::met(m_instant <= kGoalRatio * m_min));
    bench::print_figure("launch to device dialog painted, default world (150 ms discovery), median of 15 (info)",
        m_default, "ms", bench::with_unit(m_min, "ms") + " (minimal Qt to first paint)",
        bench::ratio(m_default, m_min));
    return 0;
}
