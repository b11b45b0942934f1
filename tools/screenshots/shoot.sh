#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Takes a picture of one of the program's windows under a virtual X server (Xvfb).
#
# usage: tools/screenshots/shoot.sh OUTPUT.png [ardley-screenshot options...]
#
# BUILD_DIR names the build directory (default: build); the ardley-screenshot program is built
# there first. Needs the Debian packages xvfb and xauth. make-guide-pictures.sh calls this one
# for every picture of the user guide, compensation-tab.sh for one; ardley-screenshot --help
# lists the options.
set -eu

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
[ $# -ge 1 ] || { sed -n '4p' "$0" >&2; exit 2; }
out=$1
shift

command -v xvfb-run >/dev/null || { echo "shoot.sh: xvfb-run is missing (apt-get install xvfb xauth)" >&2; exit 1; }
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "${JOBS:-2}" --target ardley-screenshot

# The window is drawn by X (xcb) here, never by the offscreen platform that tests use.
env -u QT_QPA_PLATFORM xvfb-run -a -s '-screen 0 1280x1024x24' \
    "$build/bin/ardley-screenshot" --project "$root/examples/demo-project.fip" --out "$out" "$@"
