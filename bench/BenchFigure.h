// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The one machine-readable line a benchmark prints per figure, beside its own human-readable
// output; bench/run_all.sh collects these lines from every benchmark into one table:
//
//   @figure|<name>|<value>|<unit>|<baseline or ->|<ratio or per-item cost, or ->|<goal or ->|<yes/no/->
//
// The baseline is a figure measured in the same run, written with its unit. No field may hold '|'.
// The last field may also be "yes unless quiet" (see met_with_quiet_cap()).

#include <cmath>
#include <cstdio>
#include <string>

namespace bench {

/// Enough digits to compare, few enough to read: 1234.5, 12.34, 0.0123.
inline std::string format_number(double value)
{
    char text[64];
    const double magnitude = std::fabs(value);
    if (magnitude >= 100.0)
        std::snprintf(text, sizeof text, "%.1f", value);
    else if (magnitude >= 1.0)
        std::snprintf(text, sizeof text, "%.2f", value);
    else
        std::snprintf(text, sizeof text, "%.3g", value);
    return text;
}

/// A number with its unit, for the baseline column: "12.3 ms".
inline std::string with_unit(double value, const std::string& unit) { return format_number(value) + " " + unit; }

/// "1.052x": how many times the baseline the figure is; three decimals below 10, so that a ratio
/// just over a goal's does not print as the goal itself.
inline std::string ratio(double value, double baseline)
{
    if (!(baseline > 0.0))
        return "-";
    const double r = value / baseline;
    if (r >= 10.0)
        return format_number(r) + "x";
    char text[32];
    std::snprintf(text, sizeof text, "%.3fx", r);
    return text;
}

/// "yes", "no", or "-" when the figure has no goal.
inline std::string met(bool yes) { return yes ? "yes" : "no"; }

/// The "Met" text of a goal in two parts: a ratio to a same-run baseline, which always holds, and
/// an absolute cap, which holds on a quiet machine only. Whether the machine was quiet is known once
/// every benchmark has run, so bench/run_all.sh settles kUnlessQuiet from the load averages.
inline constexpr char kUnlessQuiet[] = "yes unless quiet";
inline std::string met_with_quiet_cap(bool ratio_met, bool cap_met)
{
    if (!ratio_met)
        return "no";
    return cap_met ? "yes" : kUnlessQuiet;
}

/// Prints the figure's line; `baseline` carries its unit.
inline void print_figure(const std::string& name, double value, const std::string& unit,
    const std::string& baseline = "-", const std::string& ratio = "-", const std::string& goal = "-",
    const std::string& met = "-")
{
    std::printf("@figure|%s|%s|%s|%s|%s|%s|%s\n", name.c_str(), format_number(value).c_str(), unit.c_str(),
        baseline.c_str(), ratio.c_str(), goal.c_str(), met.c_str());
    std::fflush(stdout);
}

} // namespace bench
