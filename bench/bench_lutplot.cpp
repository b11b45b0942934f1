// SPDX-License-Identifier: GPL-3.0-or-later
// Loading a per-channel LUT in the Compensation tab and drawing its plots, against reading the
// same file: with one read() of its bytes, and with the library's reader alone (every table
// retrieved). The tab's figure is what the operator waits for; the reader's share of it is
// printed beside it. Two sizes: 4 channels x 16,384 points and 4 channels x 1,000,000 points.
// For the larger one, also the redraw of one plot after a programmatic change of its key range
// (the middle half of the range, then the whole range again, in turns), and a fast turn of the
// wheel over it: 60 notches at once, zooming in and out in turns. Runs offscreen; the tab
// is shown, so the plots are drawn for real.
//
// The files are made at start, as `feldfile make-lut` makes them, in the temporary directory
// (TMPDIR), and removed at the end.
//
// First, in a process of its own so that nothing else counts, the memory a 16 x 1,000,000-point
// LUT takes: the tab is shown empty, its resident set read (after malloc_trim), then the file is
// loaded and both plots drawn, and the resident set read again, and the peak (VmHWM). Both are
// compared with the bytes of the tables as the library holds them: per point its amplitude and
// phase and, as its reader keeps them, its frequency.

#include "BenchFigure.h"
#include "ProcStatus.h"
#include "Synthetic.h"
#include "ui/CompensationWidget.h"
#include "ui/PlotCanvas.h"
#include "ui/Prompts.h"

#include <feld/CompensationFile.h>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWheelEvent>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kChannels = 4;
constexpr std::size_t kSmall = 16'384;
constexpr std::size_t kLarge = 1'000'000;
constexpr int kWideChannels = 16;
constexpr double kMiB = 1024.0 * 1024.0;

std::map<std::size_t, fs::path> g_files;
fs::path g_file; // the one the prompts answer with

class FilePrompts final : public Prompts {
public:
    QString open_file_name(QWidget*, const QString&, const QString&, const QString&) override
    {
        return QString::fromStdString(g_file.string());
    }

protected:
    void show_message(Level, QWidget*, const QString& title, const QString& text) override
    {
        std::fprintf(stderr, "bench_lutplot: unexpected box '%s': %s\n", qPrintable(title), qPrintable(text));
        std::abort();
    }
};

std::size_t read_bytes(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), path.string());
    struct stat st { };
    ::fstat(fd, &st);
    const auto size = std::size_t(st.st_size);
    auto buf = std::make_unique_for_overwrite<char[]>(size);
    const ssize_t n = ::read(fd, buf.get(), size);
    ::close(fd);
    if (n != ssize_t(size))
        throw std::runtime_error("short read");
    benchmark::DoNotOptimize(buf.get());
    return size;
}

void BM_ReadBytes(benchmark::State& state)
{
    const fs::path file = g_files.at(std::size_t(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(read_bytes(file));
}

void BM_ReadLut(benchmark::State& state)
{
    const auto points_per_table = std::size_t(state.range(0));
    const fs::path file = g_files.at(points_per_table);
    std::size_t points = 0;
    for (auto _ : state) {
        const Feld::CompensationTableImporter reader(file.string());
        points = 0;
        for (int ch = 1; ch <= kChannels; ++ch)
            points += reader.RetrieveChannelLUT(Feld::RFChannel(ch)).size();
        benchmark::DoNotOptimize(points);
    }
    if (points != kChannels * points_per_table)
        state.SkipWithError("the LUT did not read back whole");
}

/// The tab, shown, with both figures drawn once from the event loop after each load.
struct ShownTab {
    FilePrompts prompts;
    CompensationWidget tab { nullptr, prompts };
    int drawn = 0;

    ShownTab()
    {
        tab.resize(1100, 700);
        tab.show();
        QApplication::processEvents();
        for (PlotCanvas* canvas : { plot_canvas(tab.amp_canvas), plot_canvas(tab.phase_canvas) })
            QObject::connect(canvas, &QCustomPlot::afterReplot, &tab, [this] { ++drawn; });
    }

    void load(const fs::path& file)
    {
        g_file = file;
        drawn = 0;
        tab.load_lut();
        // Both figures are drawn from the event loop, as after the button's handler.
        while (drawn < 2)
            QApplication::processEvents();
    }
};

void BM_LoadAndPlot(benchmark::State& state)
{
    ShownTab shown;
    const fs::path file = g_files.at(std::size_t(state.range(0)));
    for (auto _ : state)
        shown.load(file);
    if (shown.tab.channel_tables().size() != std::size_t(kChannels)
        || plot_canvas(shown.tab.amp_canvas)->graphCount() != kChannels)
        state.SkipWithError("the tab did not show every channel");
}

void BM_RedrawAfterRangeChange(benchmark::State& state)
{
    ShownTab shown;
    shown.load(g_files.at(std::size_t(state.range(0))));
    PlotCanvas& canvas = *plot_canvas(shown.tab.amp_canvas);
    const QCPRange whole = canvas.xAxis->range();
    const QCPRange middle(whole.lower + whole.size() / 4, whole.upper - whole.size() / 4);
    bool zoomed = false;
    for (auto _ : state) {
        zoomed = !zoomed;
        canvas.xAxis->setRange(zoomed ? middle : whole);
        canvas.replot(QCustomPlot::rpImmediateRefresh);
    }
}

/// A fast turn of the wheel over one plot: 60 notches arrive before the GUI thread gets back to
/// its event loop, then the loop runs until the plot is drawn again. The figure is the GUI
/// thread's busy time for the whole turn.
void BM_WheelBurst(benchmark::State& state)
{
    ShownTab shown;
    shown.load(g_files.at(std::size_t(state.range(0))));
    PlotCanvas& canvas = *plot_canvas(shown.tab.amp_canvas);
    const QPointF centre = QRectF(canvas.axisRect()->rect()).center();
    int redraws = 0;
    QObject::connect(&canvas, &QCustomPlot::afterReplot, &canvas, [&redraws] { ++redraws; });
    bool in = false;
    for (auto _ : state) {
        in = !in;
        const int before = redraws;
        for (int notch = 0; notch < 60; ++notch) {
            QWheelEvent wheel(centre, canvas.mapToGlobal(centre), QPoint(), QPoint(0, in ? 120 : -120), Qt::NoButton,
                Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(&canvas, &wheel);
        }
        while (redraws == before)
            QApplication::processEvents();
    }
    state.counters["redraws"] = benchmark::Counter(double(redraws), benchmark::Counter::kAvgIterations);
}

// Runs `work` in a child process and tells whether it ended with status 0.
template <typename Work> bool apart(Work work)
{
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        int code = 1;
        try {
            code = work();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "bench_lutplot: %s\n", e.what());
        }
        std::fflush(nullptr);
        ::_exit(code);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The memory figures of `file`, a LUT of kWideChannels x kLarge points; in the calling process,
// which has no QApplication yet.
int memory_figures(int argc, char** argv, const fs::path& file)
{
    QApplication app(argc, argv);
    ShownTab shown;
    QApplication::processEvents();
    ::malloc_trim(0);
    const std::uint64_t empty = bench::status_bytes("VmRSS");
    const auto started = std::chrono::steady_clock::now();
    shown.load(file);
    const double load_ms
        = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    ::malloc_trim(0);
    const std::uint64_t loaded = bench::status_bytes("VmRSS");
    const std::uint64_t peak = bench::status_bytes("VmHWM");

    std::uint64_t table_bytes = 0;
    for (const auto& [channel, table] : shown.tab.channel_tables())
        table_bytes += table.size() * (sizeof(Feld::CompensationPoint) + sizeof(double));
    if (shown.tab.channel_tables().size() != std::size_t(kWideChannels) || table_bytes == 0) {
        std::fprintf(stderr, "bench_lutplot: the tab did not show every channel of the 16-channel LUT\n");
        return 1;
    }
    const double above = double(loaded > empty ? loaded - empty : 0) / kMiB;
    const double peak_above = double(peak > empty ? peak - empty : 0) / kMiB;
    const double tables = double(table_bytes) / kMiB;
    std::printf("16 x 1,000,000 points: tables %.1f MiB; resident set %.1f MiB empty, %.1f MiB loaded, peak %.1f MiB; "
                "load + plot %.0f ms\n",
        tables, double(empty) / kMiB, double(loaded) / kMiB, double(peak) / kMiB, load_ms);
    const std::string baseline = bench::with_unit(tables, "MiB") + " (its tables as the library holds them)";
    bench::print_figure("memory above the empty tab with a 16 x 1,000,000-point LUT loaded and plotted", above, "MiB",
        baseline, bench::ratio(above, tables), "<= 2 x its tables", bench::met(above <= 2 * tables));
    bench::print_figure("peak memory above the empty tab while loading and plotting it", peak_above, "MiB", baseline,
        bench::ratio(peak_above, tables));
    bench::print_figure("load + plot a 16 x 1,000,000-point LUT, once", load_ms, "ms");
    return 0;
}

BENCHMARK(BM_ReadBytes)
    ->Arg(kSmall)
    ->Arg(kLarge)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3)
    ->Repetitions(5);
BENCHMARK(BM_ReadLut)->Arg(kSmall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(5);
BENCHMARK(BM_ReadLut)->Arg(kLarge)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);
BENCHMARK(BM_LoadAndPlot)->Arg(kSmall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(5);
BENCHMARK(BM_LoadAndPlot)->Arg(kLarge)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);
BENCHMARK(BM_WheelBurst)->Arg(kLarge)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4)->Repetitions(5);
BENCHMARK(BM_RedrawAfterRangeChange)
    ->Arg(kLarge)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10)
    ->Repetitions(5);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter()
        : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular)
    {
    }
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& r : runs)
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                _medians[r.run_name.function_name + "/" + r.run_name.args] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        // The small table against a budget; the large one against the library's read of the same
        // file in the same run, which carries the machine's speed.
        for (const auto& [points, label, goal_ms, goal_ratio] :
            { std::tuple { kSmall, "16,384", 50.0, 0.0 }, std::tuple { kLarge, "1,000,000", 0.0, 1.3 } }) {
            const std::string arg = std::to_string(points);
            const double bytes = median("BM_ReadBytes", arg), lut = median("BM_ReadLut", arg),
                         tab = median("BM_LoadAndPlot", arg);
            if (!(bytes > 0 && lut > 0 && tab > 0))
                continue;
            std::printf("4 x %s points: load + plot %.1f ms, of which the library's read %.1f ms (%.0f %%); one "
                        "read() of the bytes %.2f ms\n",
                label, tab, lut, 100.0 * lut / tab, bytes);
            const bool by_ratio = goal_ratio > 0;
            bench::print_figure(std::string("load + plot a 4 x ") + label + "-point LUT, median", tab, "ms",
                bench::with_unit(lut, "ms") + " (library's read of the file)", bench::ratio(tab, lut),
                by_ratio ? "<= " + bench::format_number(goal_ratio) + "x the library's read"
                         : "<= " + bench::format_number(goal_ms) + " ms",
                bench::met(by_ratio ? tab <= goal_ratio * lut : tab <= goal_ms));
        }
        const double redraw = median("BM_RedrawAfterRangeChange", std::to_string(kLarge));
        const double tab = median("BM_LoadAndPlot", std::to_string(kLarge));
        if (redraw > 0)
            bench::print_figure("redraw one plot of 4 x 1,000,000 points after a range change, median", redraw, "ms",
                tab > 0 ? bench::with_unit(tab, "ms") + " (its load + plot)" : "-", "-", "<= 30 ms",
                bench::met(redraw <= 30.0));
        // However fast the wheel turns, one redraw follows: the turn costs about what one redraw does.
        const double burst = median("BM_WheelBurst", std::to_string(kLarge));
        if (burst > 0)
            bench::print_figure("60 wheel notches at once over a plot of 4 x 1,000,000 points, GUI busy, median", burst,
                "ms", redraw > 0 ? bench::with_unit(redraw, "ms") + " (one redraw)" : "-",
                redraw > 0 ? bench::ratio(burst, redraw) : "-", "<= 2 x one redraw",
                redraw > 0 ? bench::met(burst <= 2 * redraw) : "-");
    }

private:
    double median(const std::string& function, const std::string& arg) const
    {
        const auto it = _medians.find(function + "/" + arg);
        return it == _medians.end() ? 0.0 : it->second;
    }
    std::map<std::string, double> _medians;
};

} // namespace

int main(int argc, char** argv)
{
    // Offscreen unless told otherwise: the figures are drawn into the widgets' own buffers.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    // Made and measured each in a process of its own, before this one has grown.
    const fs::path wide
        = fs::temp_directory_path() / ("bench_lutplot-" + std::to_string(::getpid()) + "-16-channels.lut");
    const bool made = apart([&wide] {
        FeldFile::LutShape shape;
        shape.channels = kWideChannels;
        shape.points = kLarge;
        Feld::WriteCompensationFile(wide.string(), FeldFile::MakeLut(shape));
        return 0;
    });
    const bool measured = made && apart([&] { return memory_figures(argc, argv, wide); });
    std::error_code removed;
    fs::remove(wide, removed);
    if (!measured)
        std::fprintf(stderr, "bench_lutplot: the 16-channel LUT's memory was not measured\n");

    QApplication app(argc, argv);

    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    int n = int(args.size());
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data()))
        return 1;

    int status = 0;
    try {
        for (const std::size_t points : { kSmall, kLarge }) {
            const fs::path file = fs::temp_directory_path()
                / ("bench_lutplot-" + std::to_string(::getpid()) + "-" + std::to_string(points) + ".lut");
            g_files[points] = file;
            FeldFile::LutShape shape;
            shape.channels = kChannels;
            shape.points = points;
            Feld::WriteCompensationFile(file.string(), FeldFile::MakeLut(shape));
            std::printf("LUT of %d channels x %zu points, %llu bytes, in %s\n", kChannels, points,
                static_cast<unsigned long long>(fs::file_size(file)), file.c_str());
            read_bytes(file); // into the page cache before anything is timed
        }
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_lutplot: %s\n", e.what());
        status = 1;
    }
    std::error_code ec;
    for (const auto& [points, file] : g_files)
        fs::remove(file, ec);
    benchmark::Shutdown();
    return measured ? status : 1;
}
