// SPDX-License-Identifier: GPL-3.0-or-later
// Stop pressed to the playback's end, on a simulator with no link time: when the worker sends
// `finished`, and when the main window has handled it and wound its thread up. The worker tests
// its stop flag every 50 ms, so about 25 ms is expected on average.

#include "BenchFigure.h"
#include "WindowRig.h"
#include "workers/PlayWorker.h"

#include <feld/sim/Simulator.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

namespace {

constexpr int kCycles = 50;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "ardley.*=false");
    QApplication app(argc, argv);
    reset_world({ fast_system("SIM0") });

    WindowRig rig({ "bench" });
    if (!rig.wait_for_download() || !rig.window->btn_play->isEnabled()) {
        std::fprintf(stderr, "bench_playstop: the start-up download failed\n");
        return 1;
    }
    rig.window->cmb_stop_style->setCurrentText(QStringLiteral("Immediate"));

    std::vector<double> sent_ms;
    std::vector<double> handled_ms;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        rig.window->btn_play->click();
        PlayWorker* worker = rig.window->play_worker();
        if (!worker
            || !QTest::qWaitFor(
                [&] { return Feld::Sim::Device("SIM0").Player().mode != Feld::Sim::PlayerState::Mode::IDLE; }, 10000)) {
            std::fprintf(stderr, "bench_playstop: the playback did not start\n");
            return 1;
        }
        QTest::qWait(5);
        QElapsedTimer clock;
        std::atomic<qint64> sent_ns { -1 };
        qint64 handled_ns = -1;
        QObject::connect(
            worker, &PlayWorker::finished, worker, [&] { sent_ns = clock.nsecsElapsed(); }, Qt::DirectConnection);
        // Queued after the window's own connection: runs once its handler has returned.
        QObject::connect(
            worker, &PlayWorker::finished, &app, [&] { handled_ns = clock.nsecsElapsed(); }, Qt::QueuedConnection);
        clock.start();
        rig.window->btn_stop->click();
        if (!QTest::qWaitFor([&] { return handled_ns >= 0; }, 10000)) {
            std::fprintf(stderr, "bench_playstop: no finished after Stop\n");
            return 1;
        }
        sent_ms.push_back(sent_ns.load() / 1e6);
        handled_ms.push_back(handled_ns / 1e6);
    }

    std::printf("bench_playstop: Stop pressed -> finished, %d cycles, zero link time, Immediate stop\n", kCycles);
    std::printf("  %-40s median %7.2f ms   max %7.2f ms\n", "finished sent by the worker", median(sent_ms),
        *std::max_element(sent_ms.begin(), sent_ms.end()));
    std::printf("  %-40s median %7.2f ms   max %7.2f ms   (goal < 60 ms)\n", "finished handled, thread wound up",
        median(handled_ms), *std::max_element(handled_ms.begin(), handled_ms.end()));
    bench::print_figure("Stop pressed -> finished handled, median of 50", median(handled_ms), "ms", "-", "-", "< 60 ms",
        bench::met(median(handled_ms) < 60.0));
    return 0;
}
