#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The real program's main window, under a window manager on a virtual X server, can be resized to
# 1000 x 600: the program starts in trial mode (the device dialog's hidden key sequence), opens the
# sample project through its file dialog, and the window manager is then asked for that size.
#
# usage: window_resize.sh PROGRAM PROJECT.fip
# Needs Xvfb, openbox and xdotool (Debian: xvfb openbox xdotool); exits 77 (skipped) without them.
set -eu

program=$1
project=$2
# Both are used from another working directory below.
case $program in /*) ;; *) program=$PWD/$program ;; esac
case $project in /*) ;; *) project=$PWD/$project ;; esac
width=1000
height=600
# Seconds allowed for each step to show; only a hang takes this long.
step_timeout=30

for tool in Xvfb openbox xdotool; do
    command -v "$tool" >/dev/null || { echo "window_resize.sh: $tool is missing, skipped"; exit 77; }
done

work=$(mktemp -d)
xvfb_pid=
wm_pid=
program_pid=
cleanup() {
    for pid in $program_pid $wm_pid $xvfb_pid; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in $program_pid $wm_pid $xvfb_pid; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

fail() {
    echo "window_resize.sh: $*" >&2
    [ -s "$work/program.log" ] && sed 's/^/  program: /' "$work/program.log" | tail -20 >&2
    exit 1
}

# until_true SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds; fails after SECONDS.
until_true() {
    limit=$(( $1 * 10 ))
    shift
    tries=0
    until "$@" >/dev/null 2>&1; do
        tries=$((tries + 1))
        [ "$tries" -lt "$limit" ] || return 1
        sleep 0.1
    done
}

# A display number of its own, told by the server once it listens.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
until_true "$step_timeout" test -s "$work/display" || fail "Xvfb did not start"
DISPLAY=:$(cat "$work/display")
export DISPLAY

openbox >"$work/openbox.log" 2>&1 &
wm_pid=$!
until_true "$step_timeout" xdotool get_num_desktops || fail "openbox did not start"

# The file dialog opens in the working directory, and completes every folder of a path typed
# into it: started next to a copy of the project, it is given only the file's name, so that it
# never lists a large, busy folder such as the system's temporary one.
mkdir "$work/project"
cp "$project" "$work/project/"
project_file=$(basename "$project")

# The simulated systems are the default devices; drawn by X, not by the offscreen platform.
(cd "$work/project" && exec env -u QT_QPA_PLATFORM -u FELDLIB_SIM "$program") >"$work/program.log" 2>&1 &
program_pid=$!

# find_window TITLE: the id of the visible window titled exactly TITLE, once it shows.
find_window() {
    until_true "$step_timeout" xdotool search --onlyvisible --name "^$1\$" || fail "no window '$1'"
    xdotool search --onlyvisible --name "^$1\$" | head -n 1
}

# focus_window TITLE: the window gets the keyboard.
focus_window() {
    id=$(find_window "$1")
    xdotool windowactivate --sync "$id" >/dev/null 2>&1 || xdotool windowfocus --sync "$id"
}

focus_window "Select Device"
# Shift held throughout the three letters: trial mode.
xdotool keydown shift key r key w key t keyup shift
focus_window "Mode"
xdotool key Return
focus_window "Select Feld Image Project \(\.fip\)"
xdotool type --delay 5 "$project_file"
xdotool key Return

window=$(find_window "Ardley Controller")
xdotool windowsize "$window" "$width" "$height"

geometry() { xdotool getwindowgeometry "$window" | sed -n 's/^ *Geometry: *//p'; }
is_asked_size() { [ "$(geometry)" = "${width}x${height}" ]; }
until_true 10 is_asked_size || fail "the window is $(geometry), not ${width}x${height}"
# Still so once the program has laid the window out at that size.
sleep 1
is_asked_size || fail "the window went back to $(geometry)"
kill -0 "$program_pid" 2>/dev/null || fail "the program ended"
echo "window_resize.sh: the window is ${width}x${height}"
