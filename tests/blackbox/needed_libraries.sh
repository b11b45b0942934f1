#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The program loads its plots when the Compensation tab makes them, so that their libraries are not
# bound at its launch: the program itself must not link QCustomPlot, Qt's PrintSupport or the
# plotting module, and the module must link QCustomPlot (else the check says nothing).
#
# usage: needed_libraries.sh PROGRAM MODULE
# Needs readelf (Debian: binutils); exits 77 (skipped) without it.
set -eu

command -v readelf >/dev/null || { echo "needed_libraries.sh: readelf is missing, skipped"; exit 77; }

needed() {
    readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'
}

status=0
for library in $(needed "$1"); do
    case $library in
        libQCustomPlotQt6* | libQt6PrintSupport* | libardley-plots*)
            echo "FAIL: $1 links $library"
            status=1
            ;;
    esac
done
if ! needed "$2" | grep -q '^libQCustomPlotQt6'; then
    echo "FAIL: $2 does not link libQCustomPlotQt6"
    status=1
fi
if [ "$status" = 0 ]; then
    echo "ok: $1 links: $(needed "$1" | tr '\n' ' ')"
fi
exit "$status"
