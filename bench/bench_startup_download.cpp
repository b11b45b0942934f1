// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's start-up download on a simulated link, in-process and offscreen, with the
// window shown and its event loop running as in the program:
//
//  - 200 images on a 100 Mbit/s link with 1 ms latency: each image's time above the link's own
//    time for it as the simulator models it (its transfer and its verification read-back take
//    latency + bytes * 8 / link speed each), the median over all images of all rounds, so that one
//    busy moment does not decide it. In the program an image's time runs from the session's model
//    moving on to it to the next one (the last image's to its `finished` handled); beside it, in the same
//    run, the same images driven through the library directly by a bare loop (no program, no Qt),
//    from one image's verification outcome to the next. The whole download's wall time against
//    the link time stays beside each, for information.
//  - 500 images on the same link: the GUI thread's longest stall meanwhile, as the greatest
//    lateness of a 5 ms timer, beside the same timer's lateness in the idle window afterwards. The
//    idle window lasts as long as the download, and at least 3 s: this machine's own hiccups (both
//    cores held up for 10 to 15 ms at times, whatever runs) then have the same chance to show in
//    both.
//    Then the same with no link time, where the worker's reports arrive as fast as it can send.
//
// Each figure is the median of 3 rounds (every round is printed): on a shared machine a single
// round can catch another process's burst.
//
// The images have 4 channels and 1,820 points: 65,520 bytes each, the nearest a 4-channel image
// (36 bytes a point) comes to 64 KiB.

#include "ActivityLogWatch.h"
#include "BenchFigure.h"
#include "HandOff.h"
#include "RecordingPrompts.h"
#include "StallProbe.h"
#include "device/DeviceSession.h"
#include "device/DeviceState.h"
#include "device/ProjectDownload.h"
#include "ui/MainWindow.h"

#include <feld/Events.h>
#include <feld/Image.h>
#include <feld/ImageDownload.h>
#include <feld/SignalPath.h>
#include <feld/System.h>
#include <feld/sim/Simulator.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kPointsPerImage = 1820;
constexpr std::size_t kBytesPerPoint = 36;
constexpr int kTimedImages = 200;
constexpr int kPausedHandOffSamples = 300;
constexpr int kStallImages = 500;
constexpr double kLinkBitsPerSecond = 100e6;
constexpr std::chrono::microseconds kLatency { 1000 };
constexpr int kMinIdleProbeMs = 3000;
constexpr int kDeadlineMs = 120000;
constexpr int kRounds = 3;
// A stall against the same timer's lateness in the idle window of the same run; the cap holds on a
// quiet machine.
constexpr double kStallGoalRatio = 3.0;
constexpr double kStallCapMs = 20.0;
constexpr char kStallGoal[] = "<= 3x idle; <= 20 ms if quiet";

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string list(const std::vector<double>& values)
{
    std::string text;
    for (double v : values)
        text += (text.empty() ? "" : "  ") + bench::format_number(v);
    return text;
}

std::vector<FipImageRef> make_images(int count)
{
    std::vector<std::uint32_t> words(kPointsPerImage * 9);
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = std::uint32_t(i * 2654435761u);
    std::vector<FipImageRef> images;
    for (int n = 1; n <= count; ++n) {
        const std::string name = "Image " + std::to_string(n);
        Feld::Image image(name, 4);
        image.AppendPacked(words);
        images.push_back({ QStringLiteral("FREE / ") + QString::fromStdString(name), image });
    }
    return images;
}

void reset_world(double link_bits_per_second, std::chrono::microseconds latency)
{
    Feld::Sim::SystemSpec system;
    system.port = "SIM0";
    system.properties.link_bits_per_second = link_bits_per_second;
    system.properties.latency = latency;
    system.properties.discovery_time = std::chrono::milliseconds(0);
    Feld::Sim::ClearFaults();
    Feld::Sim::ResetWorld({ system });
}

// The last event code it was given, handed to the thread waiting for it.
class LastEvent final : public Feld::IEventHandler {
public:
    using Feld::IEventHandler::EventAction;
    void EventAction(void*, const int message) override { _note(message); }
    void EventAction(void*, const int message, const int) override { _note(message); }
    void EventAction(void*, const int message, const int, const int) override { _note(message); }
    void EventAction(void*, const int message, const double) override { _note(message); }
    void EventAction(void*, const int message, const int, const Feld::ByteVector&) override { _note(message); }

    /// The next code noted after the previous call; -1 after 30 s without one.
    int next()
    {
        std::unique_lock lock(_mutex);
        if (!_cv.wait_for(lock, std::chrono::seconds(30), [this] { return _code >= 0; }))
            return -1;
        const int code = _code;
        _code = -1;
        return code;
    }

private:
    void _note(int message)
    {
        {
            std::lock_guard lock(_mutex);
            _code = message;
        }
        _cv.notify_one();
    }

    std::mutex _mutex;
    std::condition_variable _cv;
    int _code = -1;
};

// Downloads and verifies the images with the library alone, one after the other; milliseconds,
// or a negative value when an image failed. `image_ms` receives each image's own time.
double bare_library_download(const std::vector<FipImageRef>& images, std::vector<double>& image_ms)
{
    using namespace Feld::DownloadEvents;
    auto system = Feld::ConnectionList().Scan().at(0);
    system->Connect();
    QElapsedTimer clock;
    clock.start();
    qint64 previous_ns = 0;
    for (const FipImageRef& ref : images) {
        LastEvent handler;
        Feld::ImageDownload download(system, ref.image_obj);
        for (int code : { DOWNLOAD_FINISHED, DOWNLOAD_ERROR, DOWNLOAD_FAIL_MEMORY_FULL, DOWNLOAD_FAIL_TRANSFER_ABORT,
                 VERIFY_SUCCESS, VERIFY_FAIL })
            download.ImageDownloadEventSubscribe(code, &handler);
        if (!download.StartDownload() || handler.next() != DOWNLOAD_FINISHED || !download.StartVerify()
            || handler.next() != VERIFY_SUCCESS)
            return -1;
        const qint64 now_ns = clock.nsecsElapsed();
        image_ms.push_back(double(now_ns - previous_ns) / 1e6);
        previous_ns = now_ns;
    }
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    system->Disconnect();
    return ms;
}

// The same images through the session's project download on this thread, with no window: the
// device layer's own share of the program's time. `image_ms` receives each image's own time, from
// the model moving on to it to the next (the last to the download's return).
double session_download(const std::vector<FipImageRef>& images, std::vector<double>& image_ms)
{
    auto system = Feld::ConnectionList().Scan().at(0);
    system->Connect();
    DeviceSession session(system);
    std::vector<Feld::Image> project;
    for (const FipImageRef& ref : images)
        project.push_back(ref.image_obj);
    QElapsedTimer clock;
    std::vector<qint64> starts;
    int last_index = 0;
    const int observer = session.state().observe([&](const DeviceState& state) {
        if (state.images.phase == ImagesState::Phase::Downloading && state.images.index != last_index) {
            last_index = state.images.index;
            starts.push_back(clock.nsecsElapsed());
        }
    });
    clock.start();
    const DownloadOutcome outcome = download_project(
        session, project, std::chrono::seconds(10), StepWait {}, [](const Report&) {}, [](int, int) {});
    starts.push_back(clock.nsecsElapsed());
    session.state().unobserve(observer);
    system->Disconnect();
    if (!outcome.ok)
        return -1;
    for (std::size_t i = 1; i < starts.size(); ++i)
        image_ms.push_back(double(starts[i] - starts[i - 1]) / 1e6);
    return double(starts.back()) / 1e6;
}

struct Run {
    bool ok = false;
    std::uint64_t image_bytes = 0;
    double wall_ms = 0; ///< the download's start to its `finished` handled
    double link_ms = 0; ///< what the simulator's link needs for it: 2 steps per image
    double max_late_ms = 0; ///< the 5 ms timer's greatest lateness during the download
    double idle_late_ms = 0; ///< the same, in the idle window afterwards
    double idle_span_ms = 0; ///< the idle window's length
    double gui_cpu_ms = 0; ///< CPU time of the GUI thread during the download
    double idle_cpu_ms = 0; ///< the same in the idle window afterwards
    std::vector<double> image_ms; ///< each image's time, from its start in the session to the next
};

// CPU time the calling thread has used.
double thread_cpu_ms()
{
    timespec t {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// One main window on SIM0 of the current world, from its construction until its download has
// been handled (and, with `idle_probe`, the idle time after it).
Run run_download(int image_count, bool idle_probe)
{
    Run run;
    const std::vector<FipImageRef> images = make_images(image_count);
    const Feld::Sim::DeviceProperties link = Feld::Sim::Device("SIM0").Properties();
    for (const FipImageRef& ref : images) {
        const std::uint64_t bytes = ref.image_obj.ByteSize();
        run.image_bytes += bytes;
        const double step_s = std::chrono::duration<double>(link.latency).count()
            + (link.link_bits_per_second > 0 ? double(bytes) * 8.0 / link.link_bits_per_second : 0.0);
        run.link_ms += 2 * step_s * 1e3;
    }

    auto system = Feld::ConnectionList().Scan().at(0);
    system->Connect();
    RecordingPrompts prompts;
    QEventLoop loop;
    QElapsedTimer clock;
    qint64 started_ns = -1;
    qint64 handled_ns = -1;
    double cpu_at_start = 0;
    std::vector<qint64> image_started_ns;
    bench::StallProbe probe;
    bench::ActivityLogWatch watch([&](const QString& line) {
        if (line.startsWith(QLatin1String("[Startup] Downloading"))) {
            clock.start();
            started_ns = 0;
            cpu_at_start = thread_cpu_ms();
            probe.start();
        } else if (line.startsWith(QLatin1String("[Startup] OK")) || line.startsWith(QLatin1String("[Startup] FAIL"))) {
            run.ok = line.startsWith(QLatin1String("[Startup] OK"));
            if (!run.ok)
                std::fprintf(stderr, "bench_startup_download: %s\n", qPrintable(line));
            // Queued behind the window's handler, which logged this line first.
            QMetaObject::invokeMethod(
                &loop,
                [&] {
                    handled_ns = clock.nsecsElapsed();
                    run.gui_cpu_ms = thread_cpu_ms() - cpu_at_start;
                    probe.stop();
                    loop.quit();
                },
                Qt::QueuedConnection);
        }
    });

    {
        auto session = std::make_shared<DeviceSession>(system);
        session->make_controls();
        // Each image's start, as the session's model moves on to it on the worker's thread: the
        // window shows the log at its own pace, so its lines say when they were shown, not when the
        // work was done.
        std::mutex starts_lock;
        int last_index = 0;
        const int observer = session->state().observe([&](const DeviceState& state) {
            if (state.images.phase != ImagesState::Phase::Downloading)
                return;
            std::lock_guard lock(starts_lock);
            if (state.images.index != last_index && started_ns >= 0) {
                last_index = state.images.index;
                image_started_ns.push_back(clock.nsecsElapsed());
            }
        });
        MainWindow window(session, images, prompts);
        window.resize(500, 500);
        window.show();
        QTimer::singleShot(kDeadlineMs, &loop, &QEventLoop::quit);
        loop.exec();
        if (started_ns < 0 || handled_ns < 0) {
            std::fprintf(stderr, "bench_startup_download: no download outcome within %d s\n", kDeadlineMs / 1000);
            run.ok = false;
        }
        session->state().unobserve(observer);
        run.wall_ms = double(handled_ns - started_ns) / 1e6;
        run.max_late_ms = probe.max_late_ms();
        image_started_ns.push_back(handled_ns);
        for (std::size_t i = 1; i < image_started_ns.size(); ++i)
            run.image_ms.push_back(double(image_started_ns[i] - image_started_ns[i - 1]) / 1e6);

        if (run.ok && idle_probe) {
            const double idle_cpu_at_start = thread_cpu_ms();
            run.idle_span_ms = std::max(double(kMinIdleProbeMs), run.wall_ms);
            probe.start();
            QTimer::singleShot(int(run.idle_span_ms), &loop, &QEventLoop::quit);
            loop.exec();
            probe.stop();
            run.idle_late_ms = probe.max_late_ms();
            run.idle_cpu_ms = thread_cpu_ms() - idle_cpu_at_start;
        }
        window.close();
    }
    system->Disconnect();
    return run;
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const double hand_off_us = bench::hand_off_median_us();
    if (!(hand_off_us > 0)) {
        std::fprintf(stderr, "bench_startup_download: the hand-off baseline did not finish\n");
        return 1;
    }
    // The same after a pause of one link step, as each step's end wakes the thread waiting for it.
    const auto step_pause = std::chrono::duration_cast<std::chrono::microseconds>(
        kLatency + std::chrono::duration<double>(double(kPointsPerImage * kBytesPerPoint) * 8.0 / kLinkBitsPerSecond));
    const double paused_hand_off_us = bench::hand_off_median_us(kPausedHandOffSamples, step_pause);

    // Program and library alone take turns, each on a fresh device; medians over the rounds.
    std::vector<double> program_ms;
    std::vector<double> bare_ms;
    std::vector<double> program_image_ms;
    std::vector<double> bare_image_ms;
    std::vector<double> session_image_ms;
    Run timed;
    for (int round = 0; round < kRounds; ++round) {
        reset_world(kLinkBitsPerSecond, kLatency);
        timed = run_download(kTimedImages, false);
        reset_world(kLinkBitsPerSecond, kLatency);
        std::vector<double> bare_images;
        const double bare = bare_library_download(make_images(kTimedImages), bare_images);
        if (!timed.ok || bare < 0 || timed.image_ms.size() != std::size_t(kTimedImages)) {
            std::fprintf(stderr, "bench_startup_download: a download of the %d images failed\n", kTimedImages);
            return 1;
        }
        program_ms.push_back(timed.wall_ms);
        bare_ms.push_back(bare);
        program_image_ms.insert(program_image_ms.end(), timed.image_ms.begin(), timed.image_ms.end());
        bare_image_ms.insert(bare_image_ms.end(), bare_images.begin(), bare_images.end());
        reset_world(kLinkBitsPerSecond, kLatency);
        std::vector<double> session_images;
        if (session_download(make_images(kTimedImages), session_images) < 0) {
            std::fprintf(
                stderr, "bench_startup_download: the session's download of the %d images failed\n", kTimedImages);
            return 1;
        }
        session_image_ms.insert(session_image_ms.end(), session_images.begin(), session_images.end());
    }
    const double program = median(program_ms);
    const double bare = median(bare_ms);
    const double per_image_ms = (program - timed.link_ms) / kTimedImages;
    const double link_image_ms = timed.link_ms / kTimedImages;
    const double program_over_us = (median(program_image_ms) - link_image_ms) * 1e3;
    const double bare_over_us = (median(bare_image_ms) - link_image_ms) * 1e3;
    // Goals in hand-offs of this run (bench/HandOff.h), so that they hold on a machine that wakes
    // threads slowly as on one that wakes them fast.
    const double program_above_bare_us = program_over_us - bare_over_us;
    const double program_goal_us = std::max(50.0, 10.0 * hand_off_us);
    const double library_goal_us = 10.0 * hand_off_us;
    std::printf("start-up download, %d images of %llu bytes, %.0f Mbit/s, latency %lld us, %d rounds:\n", kTimedImages,
        static_cast<unsigned long long>(timed.image_bytes / kTimedImages), kLinkBitsPerSecond / 1e6,
        static_cast<long long>(kLatency.count()), kRounds);
    std::printf("  condition-variable hand-off, median of %d:  %9.2f us\n", bench::kHandOffSamples, hand_off_us);
    std::printf("  the same after a pause of one link step (%lld us), median of %d: %9.2f us\n",
        static_cast<long long>(step_pause.count()), kPausedHandOffSamples, paused_hand_off_us);
    std::printf("  link time (2 steps per image):            %9.1f ms\n", timed.link_ms);
    std::printf("  program, download start -> finished handled: %s ms\n", list(program_ms).c_str());
    std::printf("  library alone, bare loop:                    %s ms\n", list(bare_ms).c_str());
    std::printf("  medians: program %.1f ms (%.3fx the link time, %+.3f ms per image), library alone %.1f ms "
                "(%.3fx)\n",
        program, program / timed.link_ms, per_image_ms, bare, bare / timed.link_ms);
    const double session_over_us = (median(session_image_ms) - link_image_ms) * 1e3;
    std::printf("  each image above its link time, median of %zu images: program %+.1f us, library alone %+.1f us, "
                "the session's download alone (no window) %+.1f us\n",
        program_image_ms.size(), program_over_us, bare_over_us, session_over_us);
    bench::print_figure("start-up download, 200 x 65,520 B images, 100 Mbit/s: program's time per image above the "
                        "library alone's, median",
        program_above_bare_us, "us",
        bench::with_unit(bare_over_us, "us") + " (library alone above link); hand-off "
            + bench::with_unit(hand_off_us, "us"),
        bench::format_number(program_above_bare_us / hand_off_us) + " hand-offs",
        "<= 50 us or 10 hand-offs (" + bench::with_unit(program_goal_us, "us") + ")",
        bench::met(program_above_bare_us <= program_goal_us));
    bench::print_figure("the same, library alone (bare loop, no program): time per image above the link's, median",
        bare_over_us, "us",
        bench::with_unit(link_image_ms, "ms") + " (link per image); hand-off " + bench::with_unit(hand_off_us, "us"),
        bench::format_number(bare_over_us / hand_off_us) + " hand-offs",
        "<= 10 hand-offs (" + bench::with_unit(library_goal_us, "us") + ")",
        bench::met(bare_over_us <= library_goal_us));
    bench::print_figure("the session's download alone (no window): time per image above the library alone's, median "
                        "(info)",
        session_over_us - bare_over_us, "us", bench::with_unit(bare_over_us, "us") + " (library alone above link)",
        bench::format_number((session_over_us - bare_over_us) / hand_off_us) + " hand-offs");
    bench::print_figure("a hand-off after a pause of one link step (info): each image has two", paused_hand_off_us,
        "us", bench::with_unit(hand_off_us, "us") + " (hand-off)",
        bench::format_number(paused_hand_off_us / hand_off_us) + " hand-offs");
    bench::print_figure("the program's time per image above the link's, median (info)", program_over_us, "us",
        bench::with_unit(link_image_ms, "ms") + " (link time per image)",
        "whole run " + bench::ratio(program, timed.link_ms) + " of link time");

    std::vector<double> late_ms;
    std::vector<double> idle_ms;
    std::vector<double> cpu_ms;
    std::vector<double> idle_cpu_ms;
    std::vector<double> idle_span_s;
    for (int round = 0; round < kRounds; ++round) {
        reset_world(kLinkBitsPerSecond, kLatency);
        const Run stalled = run_download(kStallImages, true);
        if (!stalled.ok)
            return 1;
        late_ms.push_back(stalled.max_late_ms);
        idle_ms.push_back(stalled.idle_late_ms);
        cpu_ms.push_back(stalled.gui_cpu_ms);
        idle_cpu_ms.push_back(stalled.idle_cpu_ms);
        idle_span_s.push_back(stalled.idle_span_ms / 1e3);
    }
    const double late = median(late_ms);
    const double idle = median(idle_ms);
    std::printf("GUI thread during a %d-image start-up download, 5 ms timer, %d rounds:\n", kStallImages, kRounds);
    std::printf("  greatest lateness during the download:  %s ms\n", list(late_ms).c_str());
    std::printf("  greatest lateness, idle window:          %s ms\n", list(idle_ms).c_str());
    std::printf("  the idle window's length:                %s s\n", list(idle_span_s).c_str());
    std::printf("  GUI thread's CPU time during the download: %s ms (median %.3f ms per image)\n", list(cpu_ms).c_str(),
        median(cpu_ms) / kStallImages);
    std::printf("  GUI thread's CPU time in the idle window: %s ms\n", list(idle_cpu_ms).c_str());
    bench::print_figure("GUI stall during 500-image start-up download, median of 3 (max lateness of 5 ms timer)", late,
        "ms", bench::with_unit(idle, "ms") + " (idle window)", bench::ratio(late, idle), kStallGoal,
        bench::met_with_quiet_cap(late <= kStallGoalRatio * idle, late <= kStallCapMs));

    // The stress case: the worker's reports as fast as it can send them, so the GUI thread gets
    // them in bursts.
    std::vector<double> burst_late_ms;
    std::vector<double> burst_idle_ms;
    std::vector<double> burst_cpu_ms;
    std::vector<double> burst_wall_ms;
    for (int round = 0; round < kRounds; ++round) {
        reset_world(0.0, std::chrono::microseconds(0));
        const Run burst = run_download(kStallImages, true);
        if (!burst.ok)
            return 1;
        burst_late_ms.push_back(burst.max_late_ms);
        burst_idle_ms.push_back(burst.idle_late_ms);
        burst_cpu_ms.push_back(burst.gui_cpu_ms);
        burst_wall_ms.push_back(burst.wall_ms);
    }
    const double burst_late = median(burst_late_ms);
    const double burst_idle = median(burst_idle_ms);
    std::printf("the same with no link time, %d rounds:\n", kRounds);
    std::printf("  download start -> finished handled:      %s ms\n", list(burst_wall_ms).c_str());
    std::printf("  greatest lateness during the download:  %s ms\n", list(burst_late_ms).c_str());
    std::printf(
        "  greatest lateness, idle window, %d s:    %s ms\n", kMinIdleProbeMs / 1000, list(burst_idle_ms).c_str());
    std::printf("  GUI thread's CPU time during the download: %s ms\n", list(burst_cpu_ms).c_str());
    bench::print_figure("stress: the same GUI stall with no link time, median of 3", burst_late, "ms",
        bench::with_unit(burst_idle, "ms") + " (idle window)", bench::ratio(burst_late, burst_idle), kStallGoal,
        bench::met_with_quiet_cap(burst_late <= kStallGoalRatio * burst_idle, burst_late <= kStallCapMs));
    return 0;
}
