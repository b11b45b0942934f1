// Loading a large per-channel LUT in the Compensation tab and drawing its plots, against reading
// the same file: with one read() of its bytes, and with the library's reader alone (every table
// retrieved). The tab's figure is what the operator waits for on top of the reader, so the last
// lines give the ratios of the medians. Runs offscreen; the tab is shown, so the plots are drawn
// for real.
//
// The file (4 channels × 100,000 points) is made at start, as `feldfile make-lut` makes it, in the
// temporary directory (TMPDIR), and removed at the end.

#include "BenchFigure.h"
#include "Synthetic.h"
#include "ui/CompensationWidget.h"
#include "ui/PlotCanvas.h"
#include "ui/Prompts.h"

#include <feld/CompensationFile.h>

#include <benchmark/benchmark.h>

#include <QApplication>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kChannels = 4;
constexpr std::size_t kPoints = 100'000;

fs::path g_file;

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
    for (auto _ : state)
        benchmark::DoNotOptimize(read_bytes(g_file));
}

void BM_ReadLut(benchmark::State& state)
{
    std::size_t points = 0;
    for (auto _ : state) {
        const Feld::CompensationTableImporter reader(g_file.string());
        points = 0;
        for (int ch = 1; ch <= kChannels; ++ch)
            points += reader.RetrieveChannelLUT(Feld::RFChannel(ch)).size();
        benchmark::DoNotOptimize(points);
    }
    if (points != kChannels * kPoints)
        state.SkipWithError("the LUT did not read back whole");
}

void BM_LoadAndPlot(benchmark::State& state)
{
    FilePrompts prompts;
    CompensationWidget tab(nullptr, prompts);
    tab.resize(1100, 700);
    tab.show();
    QApplication::processEvents();
    int drawn = 0;
    for (PlotCanvas* canvas : { tab.amp_canvas, tab.phase_canvas })
        QObject::connect(canvas, &QCustomPlot::afterReplot, &tab, [&drawn] { ++drawn; });

    for (auto _ : state) {
        drawn = 0;
        tab.load_lut();
        // Both figures are drawn from the event loop, as after the button's handler.
        while (drawn < 2)
            QApplication::processEvents();
    }
    if (tab.channel_tables.size() != std::size_t(kChannels) || tab.amp_canvas->graphCount() != kChannels)
        state.SkipWithError("the tab did not show every channel");
}

BENCHMARK(BM_ReadBytes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(5);
BENCHMARK(BM_ReadLut)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(5);
BENCHMARK(BM_LoadAndPlot)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(5);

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
                _medians[r.run_name.function_name] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const double bytes = _medians["BM_ReadBytes"], lut = _medians["BM_ReadLut"], tab = _medians["BM_LoadAndPlot"];
        if (bytes > 0 && lut > 0 && tab > 0) {
            std::printf("load + plot takes %.2fx the library's read of the file (medians: %.1f ms vs %.1f ms)\n",
                tab / lut, tab, lut);
            std::printf("load + plot takes %.1fx one read() of its bytes (%.2f ms)\n", tab / bytes, bytes);
            bench::print_figure("load + plot a 4 x 100,000-point LUT, median", tab, "ms",
                bench::with_unit(lut, "ms") + " (library's read of the file)", bench::ratio(tab, lut));
        }
    }

private:
    std::map<std::string, double> _medians;
};

} // namespace

int main(int argc, char** argv)
{
    // Offscreen unless told otherwise: the figures are drawn into the widgets' own buffers.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    int n = int(args.size());
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data()))
        return 1;

    g_file = fs::temp_directory_path() / ("bench_lutplot-" + std::to_string(::getpid()) + ".lut");
    int status = 0;
    try {
        FeldFile::LutShape shape;
        shape.channels = kChannels;
        shape.points = kPoints;
        Feld::WriteCompensationFile(g_file.string(), FeldFile::MakeLut(shape));
        std::printf("LUT of %d channels x %zu points, %llu bytes, in %s\n", kChannels, kPoints,
            static_cast<unsigned long long>(fs::file_size(g_file)), g_file.c_str());
        read_bytes(g_file); // into the page cache before anything is timed
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_lutplot: %s\n", e.what());
        status = 1;
    }
    std::error_code ec;
    fs::remove(g_file, ec);
    benchmark::Shutdown();
    return status;
}
