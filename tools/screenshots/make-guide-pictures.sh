#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes every picture of the user guide (docs/user-guide.md, README.md) from the real program
# under a virtual X server, with the simulated systems and the sample files in examples/.
#
# usage: tools/screenshots/make-guide-pictures.sh [OUTPUT_DIR]   (default: docs/images)
#
# BUILD_DIR names the build directory (default: build); shoot.sh builds ardley-screenshot there.
# Needs the Debian packages xvfb and xauth. FELDLIB_SIM is ignored, so that the pictures always
# show the same simulated systems; the one fault picture uses its own configuration from here.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
absolute() { case $1 in /*) echo "$1" ;; *) echo "$(pwd)/$1" ;; esac; }
BUILD_DIR=$(absolute "${BUILD_DIR:-$root/build}")
export BUILD_DIR
out=$(absolute "${1:-$root/docs/images}")
mkdir -p "$out"
unset FELDLIB_SIM

# Each picture's output goes to a temporary file, shown only when that picture fails.
trail=$(mktemp)
trap 'rm -f "$trail"' EXIT
shoot() {
    if ! "$here/shoot.sh" "$@" >"$trail" 2>&1; then
        cat "$trail" >&2
        echo "make-guide-pictures.sh: $(basename "$1") failed" >&2
        exit 1
    fi
    echo "  $(basename "$1")"
}

# From the examples folder, so that the LUT's file field shows the file's name only.
cd "$root/examples"

echo "Pictures into $out:"
# The first window: the two simulated systems listed.
shoot "$out/device-dialog.png" --dialog --size 480x100 --settle 800
# The Image Player tab once every image is on the device, and during a playback.
shoot "$out/image-player.png" --wait-download --size 900x780
# The whole window on a small laptop screen: the first page shows whole.
shoot "$out/main-window-1024x700.png" --wait-download --size 1024x700
shoot "$out/image-player-playing.png" --play --image 0 --size 900x780
# The Compensation tab with the four-channel sample table loaded.
# The log made small, so that the whole page shows; the pointer's read-out at 100 MHz.
shoot "$out/compensation-tab.png" --wait-download --tab Compensation --lut four-channel.lut --size 1000x900 \
    --log-height 120 --readout 100
# The Compensation tab on a small laptop screen: plots, Download and Store all in view.
shoot "$out/compensation-1024x700.png" --wait-download --tab Compensation --lut four-channel.lut --size 1024x700
# The About tab of the first simulated system.
shoot "$out/about-tab.png" --wait-download --tab About --size 900x780
# Trial mode: every device operation fails and says so in the log.
shoot "$out/trial-mode.png" --trial --wait-download --size 900x780
# A start-up download that fails: the second image does not verify.
export FELDLIB_SIM="$here/verify-fail.json"
shoot "$out/startup-download-failed.png" --wait-download --size 900x780
