#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs every benchmark in a directory (default: build/bin), one after the other, each showing its
# own output, then prints one table of the figures they reported on "@figure|" lines
# (bench/BenchFigure.h). A benchmark that fails gets a row saying so; the script then ends with
# status 1, after the table.
#
#   bench/run_all.sh [bin dir]

set -u -o pipefail

bin_dir=${1:-build/bin}
figures=$(mktemp)
output=$(mktemp)
trap 'rm -f "$figures" "$output"' EXIT

# Line-buffered, so that a benchmark's progress shows as it runs.
unbuffered=()
if command -v stdbuf >/dev/null 2>&1; then
    unbuffered=(stdbuf -oL -eL)
fi

load_at_start=$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo "?")
found=0
failed=0
for bench in "$bin_dir"/bench_*; do
    [ -x "$bench" ] || continue
    found=1
    name=$(basename "$bench")
    echo "== $name"
    started=$(date +%s)
    "${unbuffered[@]}" "$bench" 2>&1 | tee "$output" | grep --line-buffered -v '^@figure|'
    status=${PIPESTATUS[0]}
    echo "== $name: $(($(date +%s) - started)) s"
    grep '^@figure|' "$output" | sed "s/^@figure|/$name|/" >>"$figures"
    if [ "$status" -ne 0 ]; then
        failed=1
        echo "$name|FAILED (exit status $status)|-||-|-|-|-" >>"$figures"
    elif ! grep -q '^@figure|' "$output"; then
        echo "$name|(no figure reported)|-||-|-|-|-" >>"$figures"
    fi
done

if [ "$found" = 0 ]; then
    echo "No benchmarks in $bin_dir (configure with -DARDLEY_BUILD_BENCH=ON; needs libbenchmark-dev)" >&2
    exit 1
fi

load_at_end=$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo "?")
# Quiet: the one-minute load average below 0.5 at the start and at the end. Absolute caps that only
# a quiet machine must meet are judged then; otherwise only the ratio to the same-run baseline is.
quiet=no
if awk -v a="${load_at_start%% *}" -v b="${load_at_end%% *}" \
    'BEGIN { exit !(a ~ /^[0-9.]+$/ && b ~ /^[0-9.]+$/ && a + 0 < 0.5 && b + 0 < 0.5) }'; then
    quiet=yes
fi
if [ "$quiet" = yes ]; then
    settled="no"
else
    settled="yes (cap not judged: not quiet)"
fi
sed -i "s/|yes unless quiet\$/|$settled/" "$figures"

cpu=$(sed -n 's/^model name[[:space:]]*:[[:space:]]*//p' /proc/cpuinfo 2>/dev/null | head -n1)
os=$(. /etc/os-release 2>/dev/null && echo "$PRETTY_NAME")
echo
echo "Summary (baselines were measured in the same run):"
echo "  ${cpu:-unknown CPU}, $(nproc) cores, ${os:-unknown OS}"
echo "  load average (1, 5, 15 min) at start: $load_at_start; at end: $load_at_end; quiet (below 0.5 at both): $quiet"
echo
awk -F'|' '
    {
        row[NR, 1] = $1; row[NR, 2] = $2
        row[NR, 3] = ($4 == "" || $3 == "-") ? $3 : $3 " " $4
        row[NR, 4] = $5; row[NR, 5] = $6; row[NR, 6] = $7; row[NR, 7] = $8
    }
    END {
        split("Benchmark|Figure|Measured|Baseline (same run)|Ratio / per item|Goal|Met", head, "|")
        for (c = 1; c <= 7; c++) width[c] = length(head[c])
        for (r = 1; r <= NR; r++)
            for (c = 1; c <= 7; c++)
                if (length(row[r, c]) > width[c]) width[c] = length(row[r, c])
        line = "|"; rule = "|"
        for (c = 1; c <= 7; c++) {
            line = line sprintf(" %-" width[c] "s |", head[c])
            dashes = ""; for (i = 0; i < width[c]; i++) dashes = dashes "-"
            rule = rule " " dashes " |"
        }
        print line; print rule
        for (r = 1; r <= NR; r++) {
            line = "|"
            for (c = 1; c <= 7; c++) line = line sprintf(" %-" width[c] "s |", row[r, c])
            print line
        }
    }' "$figures"

exit "$failed"
