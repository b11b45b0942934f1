// SPDX-License-Identifier: GPL-3.0-or-later
// The event waiter's hand-off against a bare one: from a callback on one thread until the
// thread blocked in wait runs again with the value.
//
// Both rows run the same driver, so their difference is what the waiter adds (the watched-set
// test, the record with its copied values, the time-out handling). Each iteration is timed on
// its own and the median and 99th percentile are reported beside the mean, since single
// hand-offs on a shared machine have long tails: compare the rows of one run.

#include "BenchFigure.h"
#include "CapturingReporter.h"

#include "device/EventWaiter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <variant>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kIterations = 5000;
constexpr auto kDeadline = 5s;
constexpr double kDeadlineSeconds = 5.0;
constexpr int kCode = 1;

double to_us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Median and 99th percentile, in microseconds, as counters beside the mean.
void report_percentiles(benchmark::State& state, std::vector<double>& us)
{
    if (us.empty())
        return;
    std::sort(us.begin(), us.end());
    const auto at = [&](double q) {
        return us[std::min(us.size() - 1, static_cast<std::size_t>(q * static_cast<double>(us.size())))];
    };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.SetItemsProcessed(state.iterations());
}

// What a library thread does to an EventWaiter, and what the awaiting thread does with it.
class WaiterHandOff {
public:
    WaiterHandOff() { _waiter.listen_for({ kCode }); }
    void send(int value) { _waiter.EventAction(nullptr, kCode, value); }
    // Raises EventWaitTimeout after the deadline.
    int receive() { return std::get<int>(_waiter.wait(kDeadlineSeconds).args.at(0)); }

private:
    EventWaiter _waiter;
};

// The least a locked queue hand-off can be.
class BareHandOff {
public:
    void send(int value)
    {
        {
            std::lock_guard lock(_mutex);
            _queue.push_back(value);
        }
        _cv.notify_one();
    }
    // Raises std::runtime_error after the deadline.
    int receive()
    {
        std::unique_lock lock(_mutex);
        if (!_cv.wait_until(lock, Clock::now() + kDeadline, [this] { return !_queue.empty(); }))
            throw std::runtime_error("nothing sent within the deadline");
        const int value = _queue.front();
        _queue.pop_front();
        return value;
    }

private:
    std::mutex _mutex;
    std::condition_variable _cv;
    std::deque<int> _queue;
};

// A producer thread sends one value per iteration when asked; the benchmark's thread blocks
// in receive() meanwhile. Timed from just before send() to receive() returning.
template <class HandOff> void hand_off(benchmark::State& state)
{
    HandOff channel;
    std::mutex mutex;
    std::condition_variable to_producer;
    bool armed = false;
    bool quit = false;
    std::atomic<Clock::rep> sent_at { 0 };

    std::thread producer([&] {
        for (int n = 0;; ++n) {
            {
                std::unique_lock lock(mutex);
                to_producer.wait(lock, [&] { return armed || quit; });
                if (quit)
                    return;
                armed = false;
            }
            // Gives the receiver time to block, so that the send has a sleeping thread to wake.
            std::this_thread::sleep_for(20us);
            // Ordered before the receiver's read by the hand-off's own lock.
            sent_at.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
            channel.send(n);
        }
    });

    std::vector<double> samples;
    samples.reserve(kIterations);
    int expected = 0;
    for (auto _ : state) {
        {
            std::lock_guard lock(mutex);
            armed = true;
        }
        to_producer.notify_one();
        try {
            const int value = channel.receive();
            const auto received = Clock::now();
            if (value != expected++) {
                state.SkipWithError("values arrived out of order");
                break;
            }
            const auto elapsed = received - Clock::time_point(Clock::duration(sent_at.load(std::memory_order_relaxed)));
            state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
            samples.push_back(to_us(elapsed));
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
    }

    {
        std::lock_guard lock(mutex);
        quit = true;
    }
    to_producer.notify_one();
    producer.join();
    report_percentiles(state, samples);
}

void BM_EventWaiterHandOff(benchmark::State& state) { hand_off<WaiterHandOff>(state); }
BENCHMARK(BM_EventWaiterHandOff)->Iterations(kIterations)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_BareDequeHandOff(benchmark::State& state) { hand_off<BareHandOff>(state); }
BENCHMARK(BM_BareDequeHandOff)->Iterations(kIterations)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    bench::CapturingReporter reporter;
    if (!bench::run_benchmarks(argc, argv, reporter))
        return 1;

    const double waiter = reporter.counter("BM_EventWaiterHandOff", "p50_us");
    const double bare = reporter.counter("BM_BareDequeHandOff", "p50_us");
    if (std::isnan(waiter) || std::isnan(bare)) {
        std::fprintf(stderr, "bench_waiter: a benchmark did not finish\n");
        return 1;
    }
    bench::print_figure("event waiter hand-off, median", waiter, "us",
        bench::with_unit(bare, "us") + " (bare locked deque)", bench::ratio(waiter, bare));
    return 0;
}
