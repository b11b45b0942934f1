#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks an installed copy of the ardley Python module without touching the host's own files:
#
#   check-python-package.sh FILE.deb     unpacks python3-ardley into a throw-away folder (dpkg-deb -x,
#                                        no install) and checks its fields, its files and the module
#   check-python-package.sh --tree DIR   the same for a tree made by `cmake --install <build> --prefix DIR`
#
# The module must import from the copy with Debian's own interpreter and find the simulator's two
# default systems, with no display and no simulator setting. A package is also checked by lintian
# (any error or warning fails).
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
root=$(mktemp -d "${TMPDIR:-/tmp}/ardley-python-package.XXXXXX")
trap 'rm -rf "$root"' EXIT

if [ $# = 1 ] && [ "${1#-}" = "$1" ]; then
    deb=$1
    [ -f "$deb" ] || { echo "$0: no such package: $deb" >&2; exit 2; }
    echo "== $deb"
    dpkg-deb -x "$deb" "$root"
    prefix=$root/usr

    field() { dpkg-deb -f "$deb" "$1"; }
    expect_field() {
        local value
        value=$(field "$1")
        if [ "$value" = "$2" ]; then pass "$1: $value"; else fail "$1 is '$value', not '$2'"; fi
    }
    expect_field Package python3-ardley
    expect_field Source ardley-controller
    expect_field Section python
    expect_field Architecture "$(dpkg --print-architecture)"
    # The interpreter the module was built for, numpy, and what dpkg-shlibdeps read from the module.
    depends=$(field Depends)
    version=$("$python" -c 'import sys; print(f"{sys.version_info[0]}.{sys.version_info[1]}")')
    next=$("$python" -c 'import sys; print(f"{sys.version_info[0]}.{sys.version_info[1] + 1}")')
    missing=""
    for dependency in "python3 (>= $version~)" "python3 (<< $next)" python3-numpy libc6 libstdc++6; do
        # One line per entry, a version (if any) taken off unless asked for.
        sed 's/, /\n/g' <<<"$depends" | sed "$([ "${dependency#* }" = "$dependency" ] && echo 's/ (.*//')" \
            | grep -Fx "$dependency" >/dev/null || missing="$missing '$dependency'"
    done
    if [ -z "$depends" ]; then
        fail "Depends is empty"
    elif [ -n "$missing" ]; then
        fail "Depends lacks$missing: $depends"
    else
        pass "Depends: $depends"
    fi
    # The module and its documents only: nothing of the program, no tests, no byte code.
    check_only_files "$deb" "the module and its documents" \
        '^/$' \
        '^/usr/$' \
        '^/usr/lib/(python3/(dist-packages/)?)?$' \
        '^/usr/lib/python3/dist-packages/ardley\.[^/]*\.so$' \
        '^/usr/lib/python3/dist-packages/ardley-stubs/((__init__|sim)\.pyi)?$' \
        '^/usr/share/$' \
        '^/usr/share/doc/(python3-ardley/([^/]+|examples/[^/]+\.py)?)?$' \
        '^/usr/share/doc/python3-ardley/examples/$' \
        '^/usr/share/lintian/(overrides/(python3-ardley)?)?$'
    check_lintian "$deb"
elif [ $# = 2 ] && [ "$1" = --tree ]; then
    [ -d "$2" ] || { echo "$0: no such folder: $2" >&2; exit 2; }
    echo "== tree $2"
    prefix=$(cd "$2" && pwd -P)
else
    usage
fi

expect_file() {
    if [ -f "$1" ] && [ -s "$1" ]; then pass "${1#"$root"}"; else fail "missing: ${1#"$root"}"; fi
}

# The module, under the name with the interpreter's suffix, where Debian's python3 looks.
site=$prefix/lib/python3/dist-packages
suffix=$("$python" -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')
module=$site/ardley$suffix
expect_file "$module"
for stub in __init__.pyi sim.pyi; do
    expect_file "$site/ardley-stubs/$stub"
done
others=$(find "$site" -mindepth 1 -maxdepth 1 ! -name "ardley$suffix" ! -name ardley-stubs -printf '%f ' 2>/dev/null || true)
[ -z "$others" ] || fail "beside the module in ${site#"$root"}: $others"

doc=$prefix/share/doc/python3-ardley
expect_file "$doc/python.md"
for example in raster_scan.py amplitude_sweep.py; do
    expect_file "$doc/examples/$example"
done
expect_file "$doc/copyright"
if ! head -n 1 "$doc/copyright" 2>/dev/null | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/'; then
    fail "copyright is not in the machine-readable format"
fi
# Whole, and without a name or time stamp in the header (gzip -n).
changelog=$doc/changelog.Debian.gz
expect_file "$changelog"
if [ -f "$changelog" ]; then
    if ! gzip -t "$changelog" 2>/dev/null; then
        fail "${changelog#"$root"} is not a whole gzip file"
    elif [ "$(od -An -tu1 -j3 -N5 "$changelog" | tr -s ' ')" != " 0 0 0 0 0" ]; then
        fail "${changelog#"$root"} keeps a name or time stamp (not gzip -n)"
    fi
fi

# The module imported from the copy, from a folder with nothing else to import, with no display,
# no user site and no simulator setting: it must come from the copy and scan the two default systems.
out=$(cd "$root" && env -u DISPLAY -u WAYLAND_DISPLAY -u FELDLIB_SIM PYTHONPATH="$site" \
    PYTHONDONTWRITEBYTECODE=1 "$python" -s -c 'import ardley; print(ardley.__file__); print(ardley.scan())' 2>&1) \
    && status=0 || status=$?
if [ "$status" != 0 ]; then
    fail "import ardley from the copy failed (status $status):"$'\n'"$(sed 's/^/    /' <<<"$out")"
else
    file=$(head -n 1 <<<"$out")
    systems=$(tail -n +2 <<<"$out")
    if [ "$file" = "$module" ]; then
        pass "ardley imports from ${module#"$root"}"
    else
        fail "ardley was imported from $file, not from $module"
    fi
    if grep -q "SIM0" <<<"$systems" && grep -q "SIM1" <<<"$systems"; then
        pass "ardley.scan(): $systems"
    else
        fail "ardley.scan() did not find SIM0 and SIM1: $systems"
    fi
fi

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "all checks passed"
