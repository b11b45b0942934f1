// SPDX-License-Identifier: GPL-3.0-or-later
// The GUI thread's longest stall while the Compensation tab waits for the device. A global LUT is
// loaded in the main window's tab and its download's StartDownload is made to send no event (a
// simulator fault rule), so "Download to device" waits its whole step time-out of 15 s, in short
// slices that process pending GUI events after each empty one. Measured as the greatest lateness
// of a 5 ms timer on the GUI thread, beside the same timer in the idle window just before.
// In-process and offscreen, in a main window whose start-up download (one image) has finished.
//
// The LUT file is made at start, as `feldfile make-lut` makes it, in the temporary directory
// (TMPDIR), and removed at the end.

#include "ActivityLogWatch.h"
#include "BenchFigure.h"
#include "RecordingPrompts.h"
#include "SimWorld.h"
#include "StallProbe.h"
#include "Synthetic.h"
#include "WindowRig.h"
#include "ui/CompensationWidget.h"

#include <feld/CompensationFile.h>
#include <feld/sim/Simulator.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr int kIdleProbeMs = 3000;
constexpr int kDeadlineMs = 60000;

// Runs the event loop until `done` is called or the deadline passes; true when `done` came.
template <class Start> bool run_until_done(Start start)
{
    QEventLoop loop;
    bool done = false;
    start([&] {
        done = true;
        loop.quit();
    });
    QTimer::singleShot(kDeadlineMs, &loop, &QEventLoop::quit);
    if (!done)
        loop.exec();
    return done;
}

int run(const fs::path& lut)
{
    reset_world({ fast_system("SIM0") });
    std::function<void()> on_download_handled;
    bench::ActivityLogWatch watch([&](const QString& line) {
        if (line.startsWith(QLatin1String("[Startup] OK")) || line.startsWith(QLatin1String("[Startup] FAIL")))
            QTimer::singleShot(0, qApp, [&] {
                if (on_download_handled)
                    on_download_handled();
            });
    });

    WindowRig rig({ QStringLiteral("ramp") });
    rig.window->resize(500, 500);
    rig.window->show();
    if (!run_until_done([&](auto done) { on_download_handled = done; })) {
        std::fprintf(stderr, "bench_compensation_wait: the start-up download did not end\n");
        return 1;
    }
    on_download_handled = nullptr;

    CompensationWidget* tab = rig.window->comp_widget;
    rig.window->show_page(tab);
    rig.prompts.file_answer = QString::fromStdString(lut.string());
    tab->load_lut();
    if (!tab->is_global_lut() || !tab->global_table() || !tab->btn_download->isEnabled()
        || !rig.prompts.messages.isEmpty()) {
        std::fprintf(stderr, "bench_compensation_wait: the LUT did not load\n");
        return 1;
    }

    bench::StallProbe probe;
    probe.start();
    run_until_done([](auto done) { QTimer::singleShot(kIdleProbeMs, qApp, done); });
    probe.stop();
    const double idle_ms = probe.max_late_ms();

    Feld::Sim::FaultRule silent;
    silent.op = "CompensationTableDownload.StartDownload";
    silent.action = Feld::Sim::FaultAction::NO_EVENT;
    Feld::Sim::AddFault(silent);

    double wait_ms = 0;
    const bool ended = run_until_done([&](auto done) {
        QTimer::singleShot(0, tab, [&, done] {
            QElapsedTimer clock;
            clock.start();
            probe.start();
            tab->btn_download->click();
            probe.stop();
            wait_ms = double(clock.nsecsElapsed()) / 1e6;
            done();
        });
    });
    Feld::Sim::ClearFaults();
    const QString box = rig.prompts.messages.isEmpty() ? QString() : rig.prompts.messages.constLast().text;
    if (!ended || wait_ms < 15000 || !box.contains(QLatin1String("Timed out"))) {
        std::fprintf(stderr, "bench_compensation_wait: the download did not wait out its time-out (%.0f ms, box: %s)\n",
            wait_ms, qPrintable(box));
        return 1;
    }

    std::printf("Compensation tab, \"Download to device\" waiting out its step time-out, 5 ms timer:\n");
    std::printf("  wait until the time-out box:           %8.0f ms (\"%s\")\n", wait_ms, qPrintable(box));
    std::printf(
        "  greatest lateness during the wait:     %8.1f ms over %d timeouts\n", probe.max_late_ms(), probe.ticks());
    std::printf("  greatest lateness, idle window, %d s:   %8.1f ms\n", kIdleProbeMs / 1000, idle_ms);
    bench::print_figure("GUI stall during a 15 s compensation wait (max lateness of 5 ms timer)", probe.max_late_ms(),
        "ms", bench::with_unit(idle_ms, "ms") + " (idle window)", bench::ratio(probe.max_late_ms(), idle_ms),
        "<= 250 ms", bench::met(probe.max_late_ms() <= 250.0));
    rig.window->close();
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const fs::path lut = fs::temp_directory_path() / ("bench_compensation_wait-" + std::to_string(::getpid()) + ".lut");
    int status = 1;
    try {
        FeldFile::LutShape shape;
        shape.global = true;
        Feld::WriteCompensationFile(lut.string(), FeldFile::MakeLut(shape));
        status = run(lut);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_compensation_wait: %s\n", e.what());
    }
    std::error_code ec;
    fs::remove(lut, ec);
    return status;
}
