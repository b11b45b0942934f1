// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Google Benchmark's console table, plus each benchmark's results kept by function name, so that
// a benchmark's main can turn them into figures (BenchFigure.h) once the table is printed.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace bench {

class CapturingReporter : public benchmark::ConsoleReporter {
public:
    CapturingReporter()
        : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular)
    {
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& r : runs) {
            if (r.error_occurred)
                continue;
            if (r.run_type == Run::RT_Iteration)
                _last[r.run_name.function_name] = r;
            else if (r.aggregate_name == "median")
                _median[r.run_name.function_name] = r;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    /// A counter of the function's last successful run; NaN when there is none.
    double counter(const std::string& function, const std::string& name) const
    {
        const auto run = _last.find(function);
        if (run == _last.end())
            return std::nan("");
        const auto c = run->second.counters.find(name);
        return c == run->second.counters.end() ? std::nan("") : double(c->second);
    }

    /// The median over repetitions of the function's real time per iteration, in its time unit;
    /// NaN when it did not run with repetitions.
    double median_real_time(const std::string& function) const
    {
        const auto run = _median.find(function);
        return run == _median.end() ? std::nan("") : run->second.GetAdjustedRealTime();
    }

private:
    std::map<std::string, Run> _last;
    std::map<std::string, Run> _median;
};

/// Runs the benchmarks that the command line selects (all by default), reporting to `reporter`.
/// False when the command line holds arguments that Google Benchmark does not know.
inline bool run_benchmarks(int argc, char** argv, CapturingReporter& reporter)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return false;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return true;
}

} // namespace bench
