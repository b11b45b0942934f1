#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The Compensation tab with examples/four-channel.lut loaded.
# usage: tools/screenshots/compensation-tab.sh [OUTPUT.png]   (default: build/screenshots/compensation-tab.png)
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
absolute() { case $1 in /*) echo "$1" ;; *) echo "$(pwd)/$1" ;; esac; }
BUILD_DIR=$(absolute "${BUILD_DIR:-$root/build}")
export BUILD_DIR
out=$(absolute "${1:-$BUILD_DIR/screenshots/compensation-tab.png}")
# From the examples folder, so the file field shows the file's name only.
cd "$root/examples"
exec "$root/tools/screenshots/shoot.sh" "$out" --tab Compensation --lut four-channel.lut --size 1100x860
