// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a 200 MB image project against reading the same file's bytes with one read() into a
// buffer: what the reader costs on top of the I/O. Both run in one process, interleaved, with
// the file in the page cache; the last line gives the ratio of their medians.
//
// The file is made at start, as `feldfile make-project` makes it, in the temporary directory
// (TMPDIR), and removed at the end.

#include "BenchFigure.h"
#include "Synthetic.h"

#include "feld/Image.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kProjectBytes = 200'000'000;

fs::path g_file;

// 20 images of 4 channels: 36 bytes a point, some 278,000 points an image.
FeldFile::ProjectShape Shape()
{
    FeldFile::ProjectShape s;
    s.images = 20;
    s.channels = 4;
    s.points = kProjectBytes / (s.images * 4 * (2 * std::size_t(s.channels) + 1));
    s.groups = 2;
    return s;
}

// The whole file in a fresh buffer with a single read(), as a program that only wants the
// bytes would do it; with `huge_pages`, the buffer is first advised to take huge pages, as the
// reader advises each image's block, so that this cost is not counted in the reader's favour.
std::unique_ptr<char[]> ReadBytes(const fs::path& path, std::size_t& size, bool huge_pages = false)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), path.string());
    struct stat st { };
    ::fstat(fd, &st);
    size = std::size_t(st.st_size);
    auto buf = std::make_unique_for_overwrite<char[]>(size);
    if (huge_pages) {
        constexpr std::uintptr_t kHuge = std::uintptr_t(2) << 20;
        const auto begin = (reinterpret_cast<std::uintptr_t>(buf.get()) + kHuge - 1) & ~(kHuge - 1);
        const auto end = (reinterpret_cast<std::uintptr_t>(buf.get()) + size) & ~(kHuge - 1);
        if (end > begin)
            ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
    const ssize_t n = ::read(fd, buf.get(), size);
    ::close(fd);
    if (n != ssize_t(size))
        throw std::runtime_error("one read() returned " + std::to_string(n) + " of " + std::to_string(size) + " bytes");
    return buf;
}

void BM_ReadBytes(benchmark::State& state)
{
    std::size_t size = 0;
    for (auto _ : state) {
        auto buf = ReadBytes(g_file, size);
        benchmark::DoNotOptimize(buf.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(size));
}

void BM_ReadBytesHugePages(benchmark::State& state)
{
    std::size_t size = 0;
    for (auto _ : state) {
        auto buf = ReadBytes(g_file, size, true);
        benchmark::DoNotOptimize(buf.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(size));
}

void BM_ReadProject(benchmark::State& state)
{
    std::size_t images = 0;
    for (auto _ : state) {
        const Feld::ImageProject p(g_file.string());
        images = p.FreeImageContainer().size() + p.ImageGroupContainer()[0].size() + p.ImageGroupContainer()[1].size();
        benchmark::DoNotOptimize(images);
    }
    if (images != Shape().images)
        state.SkipWithError("the project did not read back whole");
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(fs::file_size(g_file)));
}

// A few iterations each: one is a fifth of a second or less, and the medians of several
// repetitions, interleaved, keep a noisy machine's drift out of the ratio.
BENCHMARK(BM_ReadBytes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2)->Repetitions(5);
BENCHMARK(BM_ReadBytesHugePages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2)->Repetitions(5);
BENCHMARK(BM_ReadProject)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2)->Repetitions(5);

// Prints the ratio of the two medians after the usual table.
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
        const auto raw = _medians.find("BM_ReadBytes"), project = _medians.find("BM_ReadProject");
        const auto huge = _medians.find("BM_ReadBytesHugePages");
        if (raw == _medians.end() || project == _medians.end() || !(raw->second > 0))
            return;
        std::printf("reading the project takes %.2fx the time of one read() of its bytes (medians: %.1f ms vs "
                    "%.1f ms)\n",
            project->second / raw->second, project->second, raw->second);
        if (huge != _medians.end() && huge->second > 0)
            std::printf("and %.2fx one read() into a buffer advised for huge pages, as the reader's (%.1f ms)\n",
                project->second / huge->second, huge->second);
        bench::print_figure("read a 200 MB .fip project, median", project->second, "ms",
            bench::with_unit(raw->second, "ms") + " (one read() of its bytes)",
            bench::ratio(project->second, raw->second), "<= 1.3x", bench::met(project->second <= 1.3 * raw->second));
        if (huge != _medians.end())
            bench::print_figure("read a 200 MB .fip project, against a huge-page read(), median", project->second, "ms",
                bench::with_unit(huge->second, "ms") + " (one read() into huge pages)",
                bench::ratio(project->second, huge->second));
    }

private:
    std::map<std::string, double> _medians;
};

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    int n = int(args.size());
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data()))
        return 1;

    g_file = fs::temp_directory_path() / ("bench_read-" + std::to_string(::getpid()) + ".fip");
    int status = 0;
    try {
        FeldFile::MakeProject(Shape()).Save(g_file.string());
        std::printf(
            "project of %llu bytes in %s\n", static_cast<unsigned long long>(fs::file_size(g_file)), g_file.c_str());
        std::size_t size = 0;
        ReadBytes(g_file, size); // into the page cache before anything is timed
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_read: %s\n", e.what());
        status = 1;
    }
    std::error_code ec;
    fs::remove(g_file, ec);
    benchmark::Shutdown();
    return status;
}
