#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks an installed copy of the device server without touching the host's own files:
#
#   check-tango-package.sh FILE.deb     unpacks ardley-tango-server into a throw-away folder
#                                       (dpkg-deb -x, no install) and checks its fields, its files
#                                       and the server
#   check-tango-package.sh --tree DIR   the same for a tree made by `cmake --install <build> --prefix DIR`
#
# The unpacked server is started without a database, from a resource file naming one device on the
# simulator's default system SIM0, listening on 127.0.0.1 only; a PyTango client (Debian's python3
# with python3-tango) must see the device connect, and the server must end with status 0 on
# SIGTERM. A package is also checked by lintian (any error or warning fails).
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

python=/usr/bin/python3
root=$(mktemp -d "${TMPDIR:-/tmp}/ardley-tango-package.XXXXXX")
server_pid=""
cleanup() {
    if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
        kill -KILL "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$root"
}
trap cleanup EXIT

if [ $# = 1 ] && [ "${1#-}" = "$1" ]; then
    deb=$1
    [ -f "$deb" ] || { echo "$0: no such package: $deb" >&2; exit 2; }
    echo "== $deb"
    mkdir "$root/copy"
    dpkg-deb -x "$deb" "$root/copy"
    prefix=$root/copy/usr

    field() { dpkg-deb -f "$deb" "$1"; }
    expect_field() {
        local value
        value=$(field "$1")
        if [ "$value" = "$2" ]; then pass "$1: $value"; else fail "$1 is '$value', not '$2'"; fi
    }
    expect_field Package ardley-tango-server
    expect_field Source ardley-controller
    expect_field Section science
    expect_field Priority optional
    expect_field Architecture "$(dpkg --print-architecture)"
    # What dpkg-shlibdeps read from the server: the TANGO library's runtime package among them.
    depends=$(field Depends)
    missing=""
    for dependency in 'libtango[0-9]+' libc6 'libstdc\+\+6'; do
        sed 's/, /\n/g' <<<"$depends" | sed 's/ (.*//' | grep -Ex "$dependency" >/dev/null \
            || missing="$missing '$dependency'"
    done
    if [ -z "$depends" ]; then
        fail "Depends is empty"
    elif [ -n "$missing" ]; then
        fail "Depends lacks$missing: $depends"
    else
        pass "Depends: $depends"
    fi
    # The server, its manual page and its documents only.
    check_only_files "$deb" "the server, its manual page and its documents" \
        '^/$' \
        '^/usr/$' \
        '^/usr/bin/(ardley-tango-server)?$' \
        '^/usr/share/$' \
        '^/usr/share/man/(man1/(ardley-tango-server\.1\.gz)?)?$' \
        '^/usr/share/doc/(ardley-tango-server/(copyright|changelog\.Debian\.gz|tango\.md)?)?$' \
        '^/usr/share/lintian/(overrides/(ardley-tango-server)?)?$'
    check_lintian "$deb"
elif [ $# = 2 ] && [ "$1" = --tree ]; then
    [ -d "$2" ] || { echo "$0: no such folder: $2" >&2; exit 2; }
    echo "== tree $2"
    prefix=$(cd "$2" && pwd -P)
else
    usage
fi

shown() { echo "${1#"$root/copy"}"; }
expect_file() {
    if [ -f "$1" ] && [ -s "$1" ]; then pass "$(shown "$1")"; else fail "missing: $(shown "$1")"; fi
}
# Whole, and without a name or time stamp in the header (gzip -n).
expect_gzip() {
    expect_file "$1"
    [ -f "$1" ] || return 0
    if ! gzip -t "$1" 2>/dev/null; then
        fail "$(shown "$1") is not a whole gzip file"
    elif [ "$(od -An -tu1 -j3 -N5 "$1" | tr -s ' ')" != " 0 0 0 0 0" ]; then
        fail "$(shown "$1") keeps a name or time stamp (not gzip -n)"
    fi
}

server=$prefix/bin/ardley-tango-server
if [ -x "$server" ]; then pass "$(shown "$server")"; else fail "missing or not executable: $(shown "$server")"; fi

doc=$prefix/share/doc/ardley-tango-server
expect_file "$doc/tango.md"
expect_file "$doc/copyright"
if ! head -n 1 "$doc/copyright" 2>/dev/null | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/'; then
    fail "copyright is not in the machine-readable format"
fi
expect_gzip "$doc/changelog.Debian.gz"

# The manual page: whole, formatted by groff without a warning, naming the options and properties.
page=$prefix/share/man/man1/ardley-tango-server.1.gz
expect_gzip "$page"
if [ -f "$page" ]; then
    if command -v groff >/dev/null; then
        if out=$(zcat "$page" | LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z 2>&1) && [ -z "$out" ]; then
            pass "groff formats the manual page without a warning"
        else
            fail "groff on the manual page: $out"
        fi
    fi
    text=$(zcat "$page")
    for word in '\-\-help' '\-\-version' '\-ORBendPoint' '\-nodb' 'Port' 'FileFolder' 'TANGO_HOST'; do
        grep -Fq -- "$word" <<<"$text" || fail "the manual page does not describe $word"
    done
fi

# --version and --help answer at once, with no control system set up.
if [ -x "$server" ]; then
    line=$(env -u TANGO_HOST "$server" --version 2>&1 | head -n 1 || true)
    if [[ "$line" =~ ^ardley-tango-server\ [0-9]+\.[0-9]+\.[0-9]+$ ]]; then
        pass "--version: $line"
    else
        fail "--version printed: $line"
    fi
    line=$(env -u TANGO_HOST "$server" --help 2>&1 | head -n 1 || true)
    if [[ "$line" == "Usage: ardley-tango-server INSTANCE"* ]]; then
        pass "--help: $line"
    else
        fail "--help printed: $line"
    fi
fi

# The server from the copy, on 127.0.0.1, with one device on the simulator's default SIM0.
if [ -x "$server" ]; then
    port=$("$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    device=package/ardley/sim0
    printf '%s\n' "ardley-tango-server/package/DEVICE/ArdleySystem: \"$device\"" "$device->Port: SIM0" \
        >"$root/devices.res"
    log=$root/server.log
    (cd "$root" && exec env -u TANGO_HOST -u FELDLIB_SIM "$server" package "-file=$root/devices.res" \
        -ORBendPoint "giop:tcp:127.0.0.1:$port") >"$log" 2>&1 &
    server_pid=$!
    # Up to 30 s for the server to answer and the device to connect, on a busy machine.
    seen=$(cd "$root" && env -u TANGO_HOST PYTHONDONTWRITEBYTECODE=1 "$python" -s - "$port" "$device" <<'EOF' 2>&1
import sys
import time

import tango

port, device = sys.argv[1], sys.argv[2]
end = time.monotonic() + 30
while True:
    try:
        proxy = tango.DeviceProxy(f"tango://127.0.0.1:{port}/{device}#dbase=no")
        state = proxy.state()
        if state != tango.DevState.INIT:
            print(state, proxy.connectionPort)
            break
    except tango.DevFailed as failed:
        if time.monotonic() > end:
            print("no answer:", failed.args[0].desc)
            break
    if time.monotonic() > end:
        print("still", state)
        break
    time.sleep(0.1)
EOF
    ) || true
    if [ "$seen" = "OFF SIM0" ]; then
        pass "the unpacked server serves SIM0 as $device (state OFF)"
    else
        fail "the unpacked server's device: $seen"
    fi
    if kill -0 "$server_pid" 2>/dev/null; then
        kill -TERM "$server_pid"
        for _ in $(seq 1 100); do
            kill -0 "$server_pid" 2>/dev/null || break
            sleep 0.2
        done
        if kill -0 "$server_pid" 2>/dev/null; then
            kill -KILL "$server_pid" 2>/dev/null || true
            fail "the server did not end within 20 s of SIGTERM"
        fi
        wait "$server_pid" && status=0 || status=$?
        if [ "$status" = 0 ]; then pass "the server ends with status 0 on SIGTERM"; else fail "the server ended with status $status"; fi
    else
        wait "$server_pid" && status=0 || status=$?
        fail "the server ended by itself (status $status)"
    fi
    server_pid=""
    if [ "$failures" -gt 0 ]; then
        echo "the server's output:" >&2
        sed 's/^/    /' "$log" >&2
    fi
fi

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "all checks passed"
