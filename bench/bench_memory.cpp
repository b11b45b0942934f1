// SPDX-License-Identifier: GPL-3.0-or-later
// Peak memory of the program with a project of 1,000 images of 4,096 points each (4 channels:
// 147,456 bytes an image), against the bytes of the images themselves and against a minimal Qt
// Widgets program's peak (launch-probe-minimal, which reports its own), both offscreen.
//
// The program's run is the real start-up sequence, in this process: run_startup with a scripted
// device selection that connects SIM0 and prompts that answer the project dialog with the
// generated .fip; the main window is shown and runs its start-up download. Once the download's
// outcome has been handled, the peak resident set (VmHWM) is read from /proc/self/status and the
// window is closed. Not included: the device dialog and the splash screen, which the scripted
// selection replaces.
//
// The simulated device lives in this process, as it does in the program: for each downloaded
// image its table entry keeps a reference to the image's packed points, shared with the
// program's image list, not a copy, so the figure holds the points once. The link is set to take
// no time (memory does not depend on it) so that the run stays short.
//
// The project file is written by a child process before anything else, so that making it does
// not count, in the temporary directory (TMPDIR), and removed at the end.

#include "ActivityLogWatch.h"
#include "BenchFigure.h"
#include "ProcStatus.h"
#include "RecordingPrompts.h"
#include "Synthetic.h"
#include "app/Startup.h"
#include "ui/MainWindow.h"

#include <feld/System.h>
#include <feld/sim/Simulator.h>

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTimer>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kImages = 1000;
constexpr std::size_t kPoints = 4096;
constexpr int kMinimalRuns = 3;
constexpr int kDeadlineMs = 300000;
constexpr double kMiB = 1024.0 * 1024.0;

// Writes the project in a child process; true when it did.
bool make_project_apart(const fs::path& path)
{
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        int code = 0;
        try {
            FeldFile::ProjectShape shape;
            shape.images = kImages;
            shape.points = kPoints;
            shape.channels = 4;
            shape.groups = 10;
            FeldFile::MakeProject(shape).Save(path.string());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "bench_memory: making the project: %s\n", e.what());
            code = 1;
        }
        std::fflush(nullptr);
        ::_exit(code);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The minimal Qt program's own peak, as it reports it on stderr; 0 when it did not.
std::uint64_t minimal_qt_peak()
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.start(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("launch-probe-minimal")), {});
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished(5000);
        return 0;
    }
    const QString output = QString::fromLocal8Bit(process.readAllStandardError());
    const auto match = QRegularExpression(QStringLiteral("VmHWM:\\s*(\\d+) kB")).match(output);
    return match.hasMatch() ? match.captured(1).toULongLong() * 1024u : 0;
}

struct Measured {
    bool ok = false;
    std::uint64_t peak = 0;
    std::uint64_t resident = 0;
    std::uint64_t image_bytes = 0;
    std::size_t images = 0;
};

Measured run_program(QApplication& app, const fs::path& project)
{
    Feld::Sim::SystemSpec sim_system;
    sim_system.port = "SIM0";
    sim_system.properties.link_bits_per_second = 0;
    sim_system.properties.latency = std::chrono::microseconds(0);
    sim_system.properties.discovery_time = std::chrono::milliseconds(0);
    Feld::Sim::ResetWorld({ sim_system });

    Measured measured;
    RecordingPrompts prompts;
    prompts.file_answer = QString::fromStdString(project.string());
    bench::ActivityLogWatch watch([&](const QString& line) {
        if (!line.startsWith(QLatin1String("[Startup] OK")) && !line.startsWith(QLatin1String("[Startup] FAIL")))
            return;
        measured.ok = line.startsWith(QLatin1String("[Startup] OK"));
        if (!measured.ok)
            std::fprintf(stderr, "bench_memory: %s\n", qPrintable(line));
        // After the window's handler has returned.
        QTimer::singleShot(0, &app, [&measured] {
            measured.peak = bench::status_bytes("VmHWM");
            measured.resident = bench::status_bytes("VmRSS");
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* window = qobject_cast<MainWindow*>(widget)) {
                    for (const FipImageRef& ref : window->images)
                        measured.image_bytes += ref.image_obj.ByteSize();
                    measured.images = window->images.size();
                    window->close();
                }
            }
        });
    });
    QTimer::singleShot(kDeadlineMs, &app, [] {
        std::fprintf(stderr, "bench_memory: no download outcome within %d s\n", kDeadlineMs / 1000);
        QApplication::closeAllWindows();
    });

    const DeviceSelector select = []() -> DeviceChoice {
        for (const auto& system : Feld::ConnectionList().Scan()) {
            if (system->ConnPort() == "SIM0") {
                system->Connect();
                return { DeviceChoice::Outcome::Connected, system };
            }
        }
        return {};
    };
    const int status = run_startup(app, prompts, select);
    for (const auto& message : prompts.messages)
        std::fprintf(
            stderr, "bench_memory: unexpected box '%s': %s\n", qPrintable(message.title), qPrintable(message.text));
    if (status != 0 || !prompts.messages.isEmpty())
        measured.ok = false;
    return measured;
}

} // namespace

int main(int argc, char* argv[])
{
    const fs::path project = fs::temp_directory_path() / ("bench_memory-" + std::to_string(::getpid()) + ".fip");
    if (!make_project_apart(project)) {
        std::fprintf(stderr, "bench_memory: could not make the project %s\n", project.c_str());
        return 1;
    }

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const Measured program = run_program(app, project);
    std::error_code ec;
    const auto file_bytes = fs::file_size(project, ec);
    fs::remove(project, ec);
    if (!program.ok || program.images != kImages) {
        std::fprintf(stderr, "bench_memory: the start-up did not download the %zu images\n", kImages);
        return 1;
    }

    std::vector<std::uint64_t> minimal;
    for (int i = 0; i < kMinimalRuns; ++i)
        minimal.push_back(minimal_qt_peak());
    std::sort(minimal.begin(), minimal.end());
    const std::uint64_t minimal_peak = minimal[minimal.size() / 2];
    if (minimal_peak == 0) {
        std::fprintf(stderr, "bench_memory: launch-probe-minimal reported no peak\n");
        return 1;
    }

    const double peak = double(program.peak) / kMiB;
    const double images = double(program.image_bytes) / kMiB;
    const double qt = double(minimal_peak) / kMiB;
    const double limit = 1.5 * images + qt;
    std::printf("memory, %zu images x %zu points x 4 channels, project file %.1f MiB, offscreen:\n", kImages, kPoints,
        double(file_bytes) / kMiB);
    std::printf("  image bytes (ByteSize summed):         %8.1f MiB\n", images);
    std::printf("  program peak (VmHWM) after download:   %8.1f MiB   (resident then: %.1f MiB)\n", peak,
        double(program.resident) / kMiB);
    std::printf("  minimal Qt program peak (median of %d): %7.1f MiB\n", kMinimalRuns, qt);
    std::printf("  (peak - minimal Qt) / image bytes:     %8.2f\n", (peak - qt) / images);
    std::printf(
        "  goal: peak <= 1.5 x image bytes + minimal Qt = %.1f MiB: %s\n", limit, peak <= limit ? "met" : "NOT met");
    bench::print_figure("peak memory, 1,000 images x 4,096 points", peak, "MiB",
        bench::with_unit(qt, "MiB") + " (minimal Qt) + " + bench::with_unit(images, "MiB") + " (images)",
        bench::ratio(peak - qt, images) + " images above minimal Qt", "<= 1.5x images + minimal Qt",
        bench::met(peak <= limit));
    return 0;
}
