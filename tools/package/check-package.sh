#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks an installed copy of the program without touching the host's own files:
#
#   check-package.sh FILE.deb      unpacks the package into a throw-away folder (dpkg-deb -x, no
#                                  install) and checks its fields, its files and the program
#   check-package.sh --tree DIR    the same for a tree made by `cmake --install <build> --prefix DIR`
#
# The plotting module, which the program loads when it makes its plots, must be in
# <libdir>/ardley-controller, link QCustomPlot, and be the only one to: the program links neither it
# nor QCustomPlot, and the package still depends on QCustomPlot's package (through the module).
#
# The program is started headless from the unpacked copy with the lookups of its resource
# directory logged; it must take its icon from the copy's share/ardley-controller, where the sample
# files are too. It stops at its device dialog, waiting for the user: the check ends it.
#
# A package is also checked by lintian (any error or warning fails) and its AppStream metadata by
# appstreamcli; both are required for a package and used for a tree when present. With
# ARDLEY_CHECK_NO_MANPAGES=1 a tree built without help2man is not asked for manual pages.
set -euo pipefail

usage() {
    echo "usage: $0 FILE.deb | $0 --tree DIR" >&2
    exit 2
}

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
pass() { echo "ok:   $*"; }
# shellcheck source=tools/package/package-common.sh
. "$(dirname "${BASH_SOURCE[0]}")/package-common.sh"

root=$(mktemp -d "${TMPDIR:-/tmp}/ardley-package.XXXXXX")
program_pid=""
cleanup() {
    if [ -n "$program_pid" ] && kill -0 "$program_pid" 2>/dev/null; then
        kill -KILL "$program_pid" 2>/dev/null || true
    fi
    rm -rf "$root"
}
trap cleanup EXIT

if [ $# = 1 ] && [ "${1#-}" = "$1" ]; then
    deb=$1
    [ -f "$deb" ] || { echo "$0: no such package: $deb" >&2; exit 2; }
    echo "== $deb"
    dpkg-deb -x "$deb" "$root"
    prefix=$root/usr

    package=$(dpkg-deb -f "$deb" Package)
    if [ "$package" = ardley-controller ]; then pass "Package: $package"; else fail "Package is '$package'"; fi
    depends=$(dpkg-deb -f "$deb" Depends)
    if [ -z "$depends" ]; then
        fail "Depends is empty"
    elif ! grep -Eq '(^|[ ,])libqt6widgets6([ ,(]|$)' <<<"$depends"; then
        fail "Depends does not name Qt 6 widgets (libqt6widgets6): $depends"
    elif ! grep -Eq '(^|[ ,])libqcustomplot[0-9.]*-qt6([ ,(]|$)' <<<"$depends"; then
        fail "Depends does not name QCustomPlot for Qt 6 (libqcustomplot*-qt6), which the plots need: $depends"
    else
        pass "Depends: $depends"
    fi
    # Only what an operator needs: no tests, benchmarks, tools, static libraries or headers.
    check_only_files "$deb" "the programs and their data" \
        '^/$' \
        '^/usr/$' \
        '^/usr/bin/$' \
        '^/usr/bin/(ardley-controller|feldfile)$' \
        '^/usr/lib/$' \
        '^/usr/lib/([a-z0-9_]+-[a-z0-9_]+-[a-z0-9_]+/)?$' \
        '^/usr/lib/([a-z0-9_]+-[a-z0-9_]+-[a-z0-9_]+/)?ardley-controller/(libardley-plots\.so)?$' \
        '^/usr/share/$' \
        '^/usr/share/(ardley-controller|applications|icons|doc|man|metainfo)/' \
        '^/usr/share/lintian/(overrides/(ardley-controller)?)?$'
    check_lintian "$deb"
    require_appstream=1
elif [ $# = 2 ] && [ "$1" = --tree ]; then
    [ -d "$2" ] || { echo "$0: no such folder: $2" >&2; exit 2; }
    echo "== tree $2"
    prefix=$(cd "$2" && pwd -P)
else
    usage
fi

# Layout.
data=$prefix/share/ardley-controller
expect_file() {
    if [ -f "$1" ] && [ -s "$1" ]; then pass "${1#"$root"}"; else fail "missing: ${1#"$root"}"; fi
}
if [ -x "$prefix/bin/ardley-controller" ]; then
    pass "${prefix#"$root"}/bin/ardley-controller"
else
    fail "missing or not executable: ${prefix#"$root"}/bin/ardley-controller"
fi
expect_file "$data/Halvern.ico"

# The plotting module, where the program looks for it: <libdir>/ardley-controller, <libdir> being
# lib or lib/<multiarch>.
needed() {
    readelf -d "$1" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'
}
plots=$(find "$prefix/lib" -path '*/ardley-controller/libardley-plots.so' -type f 2>/dev/null | head -n 1)
if [ -z "$plots" ]; then
    fail "missing: ${prefix#"$root"}/lib/[<multiarch>/]ardley-controller/libardley-plots.so"
elif ! command -v readelf >/dev/null; then
    fail "readelf not found (Debian: binutils)"
else
    pass "${plots#"$root"}"
    if needed "$plots" | grep -q '^libQCustomPlotQt6'; then
        pass "the plotting module links QCustomPlot"
    else
        fail "${plots#"$root"} does not link QCustomPlot: $(needed "$plots" | tr '\n' ' ')"
    fi
    program_needs=$(needed "$prefix/bin/ardley-controller" | tr '\n' ' ')
    if grep -Eq '(^| )(libQCustomPlotQt6|libQt6PrintSupport|libardley-plots)' <<<"$program_needs"; then
        fail "the program links the plotting libraries itself: $program_needs"
    else
        pass "the program loads its plots late: it links $program_needs"
    fi
fi
for sample in demo-project.fip global.lut ch1-ch3.lut four-channel.lut; do
    expect_file "$data/examples/$sample"
done
empty=$(find "$root" -type d -empty | sed "s|^$root||")
if [ -z "$empty" ]; then pass "no empty folder"; else fail "empty folders: $empty"; fi
app_id=org.ardley.ArdleyController
desktop=$prefix/share/applications/$app_id.desktop
expect_file "$desktop"
if command -v desktop-file-validate >/dev/null; then
    if out=$(desktop-file-validate "$desktop" 2>&1) && [ -z "$out" ]; then
        pass "desktop entry is valid"
    else
        fail "desktop-file-validate: $out"
    fi
else
    echo "note: desktop-file-validate not found (Debian: desktop-file-utils); entry not validated"
fi
if [ "$(sed -n 's/^Exec=//p' "$desktop" 2>/dev/null)" = ardley-controller ]; then
    pass "desktop entry starts ardley-controller"
else
    fail "desktop entry's Exec is not ardley-controller"
fi
icon_name=$(sed -n 's/^Icon=//p' "$desktop" 2>/dev/null)
for size in 16 24 32 48 64 128 256; do
    png=$prefix/share/icons/hicolor/${size}x${size}/apps/$icon_name.png
    expect_file "$png"
    if [ -f "$png" ] && command -v file >/dev/null && ! file -b "$png" | grep -q "PNG image data, $size x $size,"; then
        fail "${png#"$root"} is not a $size x $size PNG: $(file -b "$png")"
    fi
done
metainfo=$prefix/share/metainfo/$app_id.metainfo.xml
expect_file "$metainfo"
if command -v appstreamcli >/dev/null; then
    if out=$(appstreamcli validate --no-net --strict "$metainfo" 2>&1); then
        pass "AppStream metadata is valid"
    else
        fail "appstreamcli validate:"$'\n'"$out"
    fi
    if ! grep -Fq "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo"; then
        fail "the metadata does not launch $app_id.desktop"
    fi
elif [ "${require_appstream:-0}" = 1 ]; then
    fail "appstreamcli not found (Debian: appstream)"
else
    echo "note: appstreamcli not found (Debian: appstream); metadata not validated"
fi

doc=$prefix/share/doc/ardley-controller
expect_file "$doc/README.md"
for md in formats.md simulator.md; do
    expect_file "$doc/$md"
done
expect_file "$doc/copyright"
if ! head -n 1 "$doc/copyright" 2>/dev/null | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/'; then
    fail "copyright is not in the machine-readable format"
fi

# Compressed files: whole, and without a name or time stamp in the header (gzip -n).
expect_gzip() {
    expect_file "$1"
    [ -f "$1" ] || return 0
    if ! gzip -t "$1" 2>/dev/null; then
        fail "${1#"$root"} is not a whole gzip file"
    elif [ "$(od -An -tu1 -j3 -N5 "$1" | tr -s ' ')" != " 0 0 0 0 0" ]; then
        fail "${1#"$root"} keeps a name or time stamp (not gzip -n)"
    fi
}
expect_gzip "$doc/changelog.Debian.gz"

# Both programs answer --version over a plain terminal, with no display; their manual pages say so.
version_of() {
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$prefix/bin/$1" --version 2>&1 | head -n 1
}
for tool in ardley-controller feldfile; do
    if [ ! -x "$prefix/bin/$tool" ]; then
        [ "$tool" = ardley-controller ] || fail "missing or not executable: ${prefix#"$root"}/bin/$tool"
        continue
    fi
    line=$(version_of "$tool" || true)
    if [[ "$line" =~ ^$tool\ \(Ardley\ Controller\)\ [0-9]+\.[0-9]+\.[0-9]+$ ]]; then
        pass "$tool --version: $line"
    else
        fail "$tool --version printed: $line"
    fi
    if [ "${ARDLEY_CHECK_NO_MANPAGES:-0}" = 1 ]; then
        continue
    fi
    page=$prefix/share/man/man1/$tool.1.gz
    expect_gzip "$page"
    if [ -f "$page" ] && ! zcat "$page" | grep -Fq "\\-\\-version"; then
        fail "${page#"$root"} does not describe --version"
    fi
done

# The program, started from the copy. With no display it runs on Qt's offscreen platform; it
# scans the simulated systems, shows the device dialog and waits there for the user.
log=$root/program.log
QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES="ardley.resources.debug=true;ardley.startup.info=true" \
    "$prefix/bin/ardley-controller" >"$log" 2>&1 &
program_pid=$!
expected_icon=$(cd "$data" 2>/dev/null && pwd -P || echo "$data")/Halvern.ico
icon_line="resource Halvern.ico -> $expected_icon (found, installed data directory)"
dialog_line="Device selection dialog shown."
for _ in $(seq 1 150); do # up to 30 s, for a sanitizer build on a busy machine
    if grep -Fq "$icon_line" "$log" && grep -Fq "$dialog_line" "$log"; then
        break
    fi
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.2
done
if grep -Fq "$icon_line" "$log"; then
    pass "the program takes its icon from ${data#"$root"}, beside examples/"
else
    fail "the program did not find its icon in ${data#"$root"}"
fi
if grep -Fq "$dialog_line" "$log"; then
    pass "the program shows its device dialog"
else
    fail "the program did not show its device dialog"
fi
sleep 0.5
if kill -0 "$program_pid" 2>/dev/null; then
    pass "the program waits at its device dialog"
    kill -TERM "$program_pid" 2>/dev/null || true
    for _ in $(seq 1 25); do
        kill -0 "$program_pid" 2>/dev/null || break
        sleep 0.2
    done
    kill -KILL "$program_pid" 2>/dev/null || true
    wait "$program_pid" 2>/dev/null || true
else
    wait "$program_pid" && status=0 || status=$?
    fail "the program ended by itself (status $status)"
fi
if [ "$failures" -gt 0 ]; then
    echo "the program's output:" >&2
    sed 's/^/    /' "$log" >&2
fi
program_pid=""

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "all checks passed"
