// SPDX-License-Identifier: GPL-3.0-or-later
// Event latency of the device library against a bare condition-variable hand-off.
//
// Each benchmark times every iteration itself (manual time) and also reports the median
// and 99th percentile, since single hand-offs on a shared machine have long tails: compare
// the two rows of one run, not absolute numbers across machines.

#include "BenchFigure.h"
#include "CapturingReporter.h"
#include "HandOff.h"

#include <feld/Error.h>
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
#include <cstddef>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kIterations = 2000;
constexpr auto kEventDeadline = 5s;

double to_us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Median and 99th percentile, in microseconds, as counters beside the mean.
void report_percentiles(benchmark::State& state, std::vector<double>& us)
{
    if (us.empty())
        return;
    std::sort(us.begin(), us.end());
    const auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<std::size_t>(q * us.size()))]; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.SetItemsProcessed(state.iterations());
}

// Records when the download's outcome reached the handler, on the library's thread.
class OutcomeHandler final : public Feld::IEventHandler {
public:
    using Feld::IEventHandler::EventAction;

    void EventAction(void* /*sender*/, const int message, const int /*param*/) override
    {
        record(message == Feld::DownloadEvents::DOWNLOAD_FINISHED);
    }
    void EventAction(void* /*sender*/, const int /*message*/, const int /*param*/, const int /*param2*/) override
    {
        record(false);
    }
    void EventAction(
        void* /*sender*/, const int /*message*/, const int /*param*/, const Feld::ByteVector& /*data*/) override
    {
        record(false);
    }

    void arm()
    {
        std::lock_guard lock(_mutex);
        _done = false;
    }

    // True and the handler's time when DOWNLOAD_FINISHED came before the deadline.
    bool wait(Clock::time_point& finished_at)
    {
        std::unique_lock lock(_mutex);
        if (!_cv.wait_until(lock, Clock::now() + kEventDeadline, [this] { return _done; }))
            return false;
        finished_at = _at;
        return _finished;
    }

private:
    void record(bool finished) noexcept
    {
        const auto now = Clock::now();
        {
            std::lock_guard lock(_mutex);
            _at = now;
            _finished = finished;
            _done = true;
        }
        _cv.notify_one();
    }

    std::mutex _mutex;
    std::condition_variable _cv;
    bool _done = false;
    bool _finished = false;
    Clock::time_point _at;
};

Feld::Image small_image()
{
    Feld::Image image("bench", 4);
    for (int i = 0; i < 16; ++i) {
        Feld::ImagePoint point(4);
        for (int channel = 1; channel <= 4; ++channel)
            point.SetFAP(Feld::RFChannel(channel), Feld::MHz(80.0 + i), Feld::Percent(50.0), Feld::Degrees(0.0));
        image.push_back(point);
    }
    return image;
}

// StartDownload() of a 16-point image until its DOWNLOAD_FINISHED handler runs, on a
// simulated device with no link time and no latency: the library's own overhead.
void BM_DownloadFinishedEvent(benchmark::State& state)
{
    std::shared_ptr<Feld::FeldSystem> system;
    try {
        Feld::Sim::ResetWorld(Feld::Sim::DefaultSystems());
        Feld::Sim::Device device("SIM0");
        auto properties = device.Properties();
        properties.link_bits_per_second = 0.0;
        properties.latency = 0us;
        device.SetProperties(properties);
        for (const auto& found : Feld::ConnectionList().Scan()) {
            if (found->ConnPort() == "SIM0")
                system = found;
        }
        if (!system) {
            state.SkipWithError("no simulated system on SIM0");
            return;
        }
        system->Connect();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }

    const Feld::Image image = small_image();
    Feld::Sim::Device device("SIM0");
    OutcomeHandler handler;
    std::vector<double> samples;
    samples.reserve(kIterations);

    for (auto _ : state) {
        // Keeps image memory from filling over many iterations; not timed.
        if (samples.size() % 256 == 255)
            device.ClearImageTable();
        Feld::ImageDownload download(system, image);
        for (int code : { Feld::DownloadEvents::DOWNLOAD_FINISHED, Feld::DownloadEvents::DOWNLOAD_ERROR,
                 Feld::DownloadEvents::DOWNLOAD_FAIL_MEMORY_FULL, Feld::DownloadEvents::DOWNLOAD_FAIL_TRANSFER_ABORT })
            download.ImageDownloadEventSubscribe(code, &handler);
        handler.arm();

        const auto started = Clock::now();
        if (!download.StartDownload()) {
            state.SkipWithError("StartDownload() returned false");
            break;
        }
        Clock::time_point finished_at;
        if (!handler.wait(finished_at)) {
            state.SkipWithError("no DOWNLOAD_FINISHED within the deadline");
            break;
        }
        const auto elapsed = finished_at - started;
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        samples.push_back(to_us(elapsed));
    }

    report_percentiles(state, samples);
    system->Disconnect();
}
BENCHMARK(BM_DownloadFinishedEvent)->Iterations(kIterations)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Baseline: one condition-variable hand-off (bench/HandOff.h), the yardstick other benchmarks
// measure the same way.
void BM_ConditionVariableHandOff(benchmark::State& state)
{
    bench::HandOffProbe probe;
    std::vector<double> samples;
    samples.reserve(bench::kHandOffSamples);
    for (auto _ : state) {
        const std::optional<double> us = probe.once_us();
        if (!us) {
            state.SkipWithError("no push within the deadline");
            break;
        }
        state.SetIterationTime(*us / 1e6);
        samples.push_back(*us);
    }
    report_percentiles(state, samples);
}
BENCHMARK(BM_ConditionVariableHandOff)
    ->Iterations(bench::kHandOffSamples)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    bench::CapturingReporter reporter;
    if (!bench::run_benchmarks(argc, argv, reporter))
        return 1;

    const double library = reporter.counter("BM_DownloadFinishedEvent", "p50_us");
    const double bare = reporter.counter("BM_ConditionVariableHandOff", "p50_us");
    if (std::isnan(library) || std::isnan(bare)) {
        std::fprintf(stderr, "bench_events: a benchmark did not finish\n");
        return 1;
    }
    constexpr double kGoalRatio = 3.0;
    bench::print_figure("StartDownload -> DOWNLOAD_FINISHED handler, median", library, "us",
        bench::with_unit(bare, "us") + " (condition-variable hand-off)", bench::ratio(library, bare),
        "<= 3x the hand-off", bench::met(library <= kGoalRatio * bare));
    return 0;
}
