#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a test program on a virtual X server of 1366 x 768 under a window manager, drawn by X: the
# program's windows get a frame, and their sizes and places are the window manager's answer.
#
# usage: under_wm.sh PROGRAM [ARGUMENTS...]
# Needs Xvfb, openbox and xdotool (Debian: xvfb openbox xdotool); exits 77 (skipped) without them.
set -eu

for tool in Xvfb openbox xdotool; do
    command -v "$tool" >/dev/null || { echo "under_wm.sh: $tool is missing, skipped"; exit 77; }
done

work=$(mktemp -d)
xvfb_pid=
wm_pid=
cleanup() {
    for pid in $wm_pid $xvfb_pid; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in $wm_pid $xvfb_pid; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# until_true TENTHS COMMAND...: runs COMMAND every 0.1 s until it succeeds; fails after TENTHS tries.
until_true() {
    limit=$1
    shift
    tries=0
    until "$@" >/dev/null 2>&1; do
        tries=$((tries + 1))
        [ "$tries" -lt "$limit" ] || return 1
        sleep 0.1
    done
}

Xvfb -displayfd 3 -screen 0 1366x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
until_true 300 test -s "$work/display" || { echo "under_wm.sh: Xvfb did not start" >&2; exit 1; }
DISPLAY=:$(cat "$work/display")
export DISPLAY

openbox >"$work/openbox.log" 2>&1 &
wm_pid=$!
until_true 300 xdotool get_num_desktops || { echo "under_wm.sh: openbox did not start" >&2; exit 1; }

status=0
env -u FELDLIB_SIM QT_QPA_PLATFORM=xcb "$@" || status=$?
exit "$status"
