# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck shell=bash
# Checks every package check runs alike; sourced by the check-*.sh scripts, which define pass and
# fail before calling them.

# check_only_files DEB WHAT REGEX...: fails with the files of DEB that match none of the extended
# regular expressions (paths from /, folders with a trailing /); WHAT names what is expected.
check_only_files() {
    local deb=$1 what=$2 unexpected
    shift 2
    local patterns=()
    for regex in "$@"; do
        patterns+=(-e "$regex")
    done
    unexpected=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' | grep -Ev "${patterns[@]}" \
        | tr '\n' ' ' || true)
    if [ -z "$unexpected" ]; then
        pass "no files beyond $what"
    else
        fail "unexpected files: $unexpected"
    fi
}

# check_lintian DEB: Debian's own checks; an error or a warning fails, informational notes are
# shown only.
check_lintian() {
    local deb=$1 out
    if command -v lintian >/dev/null; then
        # (stderr only says that lintian runs as root, as CI does)
        if out=$(lintian --fail-on error,warning "$deb" 2>/dev/null); then
            pass "lintian: no error, no warning"
        else
            fail "lintian reports an error or a warning"
        fi
        [ -z "$out" ] || sed 's/^/    lintian: /' <<<"$out"
    else
        fail "lintian not found (Debian: lintian)"
    fi
}
