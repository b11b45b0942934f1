// SPDX-License-Identifier: GPL-3.0-or-later
// How fast Disconnect() ends a download in flight: from the call to the failure event
// reaching the subscribed handler, for a transfer simulated to take about 10 s.

#include "BenchFigure.h"
#include "CapturingReporter.h"

#include <feld/Events.h>
#include <feld/Image.h>
#include <feld/ImageDownload.h>
#include <feld/System.h>
#include <feld/sim/Simulator.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// One-shot latch for the abort event: EventAction() stores the arrival time and sets the flag
// under the mutex, and wait() reads both under the same mutex. Nothing resets the flag, so each
// download needs a fresh handler.
class AbortHandler final : public Feld::IEventHandler {
public:
    using Feld::IEventHandler::EventAction;
    void EventAction(void*, const int message, const int, const Feld::ByteVector&) override
    {
        if (message != Feld::DownloadEvents::DOWNLOAD_FAIL_TRANSFER_ABORT)
            return;
        std::lock_guard lock(_m);
        // Taken here rather than in wait(), so the time the waiting thread needs to wake up is not
        // counted.
        _at = Clock::now();
        _done = true;
        _cv.notify_all();
    }
    bool wait(Clock::time_point& at)
    {
        std::unique_lock lock(_m);
        // The predicate also covers an event that arrived before this call: the flag is already
        // set and the wait returns at once. On a time-out `at` stays untouched.
        if (!_cv.wait_for(lock, std::chrono::seconds(5), [&] { return _done; }))
            return false;
        at = _at;
        return true;
    }

private:
    std::mutex _m;
    std::condition_variable _cv;
    bool _done = false;
    Clock::time_point _at;
};

void BM_DisconnectEndsTenSecondDownload(benchmark::State& state)
{
    auto specs = Feld::Sim::DefaultSystems();
    specs.resize(1);
    specs[0].properties.discovery_time = std::chrono::milliseconds(0);
    specs[0].properties.latency = std::chrono::microseconds(0);
    // 36 bytes a point, 350,000 points: about 10 s at 10 Mbit/s
    specs[0].properties.link_bits_per_second = 10e6;
    Feld::Sim::ResetWorld(specs);
    auto sys = Feld::ConnectionList().Scan().at(0);
    Feld::Image img("long", 4);
    // Nine 32-bit words make the 36 bytes of a point: 350,000 points are 12.6 MB, or 100.8 Mbit,
    // hence about 10.1 s.
    img.AppendPacked(std::vector<std::uint32_t>(9u * 350'000u, 0x12345678u));

    std::vector<double> ms;
    for (auto _ : state) {
        // Every pass ends disconnected, so each one has to connect again.
        sys->Connect();
        // Declared before the download, so it is destroyed after it.
        AbortHandler h;
        Feld::ImageDownload dl(sys, img);
        dl.ImageDownloadEventSubscribe(Feld::DownloadEvents::DOWNLOAD_FAIL_TRANSFER_ABORT, &h);
        dl.StartDownload();
        const auto t0 = Clock::now();
        sys->Disconnect();
        Clock::time_point at;
        if (!h.wait(at)) {
            state.SkipWithError("no abort event within 5 s");
            break;
        }
        const double d = std::chrono::duration<double>(at - t0).count();
        // Manual time is in seconds, while the samples kept for the counters are in milliseconds.
        state.SetIterationTime(d);
        ms.push_back(d * 1e3);
    }
    if (!ms.empty()) {
        std::sort(ms.begin(), ms.end());
        // With 200 samples this is index 100, the upper of the two middle values.
        state.counters["p50_ms"] = ms[ms.size() / 2];
        state.counters["max_ms"] = ms.back();
    }
}
BENCHMARK(BM_DisconnectEndsTenSecondDownload)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    bench::CapturingReporter reporter;
    if (!bench::run_benchmarks(argc, argv, reporter))
        return 1;

    const double median = reporter.counter("BM_DisconnectEndsTenSecondDownload", "p50_ms");
    const double worst = reporter.counter("BM_DisconnectEndsTenSecondDownload", "max_ms");
    // A run ended by SkipWithError() is not kept by the reporter, and neither is one filtered out
    // on the command line; both give NaN here.
    if (std::isnan(median) || std::isnan(worst)) {
        std::fprintf(stderr, "bench_disconnect: the benchmark did not finish\n");
        return 1;
    }
    bench::print_figure("Disconnect -> 10 s download's abort event, median of 200", median, "ms", "-",
        "max " + bench::with_unit(worst, "ms"));
    return 0;
}
