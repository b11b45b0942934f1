// SPDX-License-Identifier: GPL-3.0-or-later
// A device text of unusual length in the main window: the start-up download ends in a transfer
// abort whose reason is 1 MB of unbroken text, and again 320 KB of binary bytes (each shown as
// \xNN, so four times as long). The window is shown and its event loop runs as in the program;
// the GUI thread's longest stall from the download's start until its failure has been handled is
// the greatest lateness of a 5 ms timer (StallProbe.h). Beside it, in the same run, the same
// download ending with a short reason. Each figure is the median of 3 rounds (every round printed).
// Offscreen, on a simulated system with no link time.

#include "ActivityLogWatch.h"
#include "BenchFigure.h"
#include "RecordingPrompts.h"
#include "SimWorld.h"
#include "StallProbe.h"
#include "device/DeviceSession.h"
#include "ui/MainWindow.h"

#include <feld/Events.h>
#include <feld/Image.h>
#include <feld/System.h>
#include <feld/sim/Simulator.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kRounds = 3;
constexpr int kDeadlineMs = 60000;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One start-up download that ends in a transfer abort with `reason`; the GUI thread's longest
// stall meanwhile, in ms, or a negative value when the failure never came.
double stall_ms(const std::vector<std::uint8_t>& reason)
{
    reset_world({ fast_system("SIM0") });
    Feld::Sim::FaultRule abort;
    abort.op = "ImageDownload.StartDownload";
    abort.action = Feld::Sim::FaultAction::SEND_EVENT;
    abort.event.code = Feld::DownloadEvents::DOWNLOAD_FAIL_TRANSFER_ABORT;
    abort.event.form = Feld::Sim::EventSpec::Form::INT_BYTES;
    abort.event.i1 = 4096;
    abort.event.bytes = reason;
    Feld::Sim::AddFault(abort);

    auto system = Feld::ConnectionList().Scan().at(0);
    system->Connect();
    auto session = std::make_shared<DeviceSession>(system);
    session->make_controls();
    Feld::Image image("ramp");
    for (int i = 0; i < 8; ++i)
        image.push_back(Feld::ImagePoint());

    RecordingPrompts prompts;
    bench::StallProbe probe;
    QEventLoop loop;
    bool failed = false;
    bench::ActivityLogWatch watch([&](const QString& line) {
        if (line.startsWith(QLatin1String("[Startup] Downloading")))
            probe.start();
        if (line.startsWith(QLatin1String("[Startup] FAIL"))) {
            failed = true;
            // After the handler's remaining work (label, bar, status) has run.
            QTimer::singleShot(0, &loop, [&] {
                probe.stop();
                loop.quit();
            });
        }
    });
    MainWindow window(session, { { QStringLiteral("FREE / ramp"), image } }, prompts);
    window.show();
    QTimer::singleShot(kDeadlineMs, &loop, &QEventLoop::quit);
    loop.exec();
    window.close();
    return failed ? probe.max_late_ms() : -1.0;
}

std::vector<std::uint8_t> text_reason(std::size_t bytes) { return std::vector<std::uint8_t>(bytes, 'r'); }

std::vector<std::uint8_t> binary_reason(std::size_t bytes)
{
    std::vector<std::uint8_t> data(bytes);
    for (std::size_t i = 0; i < bytes; ++i)
        data[i] = std::uint8_t(0x80 + i % 0x7f);
    return data;
}

double rounds(const char* what, const std::vector<std::uint8_t>& reason)
{
    std::vector<double> stalls;
    std::printf("  %-40s", what);
    for (int round = 0; round < kRounds; ++round) {
        stalls.push_back(stall_ms(reason));
        std::printf("  %8.2f ms", stalls.back());
        std::fflush(stdout);
    }
    const double m = median(stalls);
    std::printf("   median %.2f ms\n", m);
    return m;
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    std::printf("GUI thread's longest stall during a start-up download that ends in a transfer abort:\n");
    const double short_reason = rounds("reason of 15 bytes", text_reason(15));
    const double text_mb = rounds("reason of 1,000,000 bytes of text", text_reason(1'000'000));
    const double binary = rounds("reason of 320,000 binary bytes", binary_reason(320'000));

    // The window's own share: one failure line of that size through the log, timed directly.
    std::vector<double> log_ms;
    {
        reset_world({});
        RecordingPrompts prompts;
        MainWindow window(std::make_shared<DeviceSession>(), {}, prompts);
        const QString line
            = QStringLiteral("[Startup] FAIL - [DL] Download failed 'ramp' (event=4, args=(4096, b'%1'))")
                  .arg(QString(1'000'000, QLatin1Char('r')));
        bench::ActivityLogWatch quiet([](const QString&) {});
        for (int round = 0; round < kRounds; ++round) {
            QElapsedTimer timer;
            timer.start();
            window._log(line);
            log_ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
    }
    std::printf("  one 1 MB failure line through the log (direct call): median %.2f ms\n", median(log_ms));

    const bool ok = text_mb >= 0 && binary >= 0 && short_reason >= 0;
    bench::print_figure("GUI stall, transfer abort with a 1 MB reason", text_mb, "ms",
        bench::with_unit(short_reason, "ms") + " (15-byte reason)", bench::ratio(text_mb, short_reason), "< 100 ms",
        bench::met(ok && text_mb < 100.0));
    bench::print_figure("GUI stall, transfer abort with a 320 KB binary reason", binary, "ms",
        bench::with_unit(short_reason, "ms") + " (15-byte reason)", bench::ratio(binary, short_reason), "< 100 ms",
        bench::met(ok && binary < 100.0));
    bench::print_figure("Log line of a 1 MB failure, GUI-thread time", median(log_ms), "ms", "-", "-", "< 100 ms",
        bench::met(median(log_ms) < 100.0));
    return ok ? 0 : 1;
}
