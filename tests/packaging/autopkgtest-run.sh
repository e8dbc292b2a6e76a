#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages (scripts/package.sh, without the suite) and runs
# debian/tests with autopkgtest on this machine (the null testbed): it
# installs the packages here, as root, and the tests use them as installed.
# The packages are purged afterwards; a machine that has them installed
# already is left alone (exit 1). Needs autopkgtest
# (scripts/packaging-packages.txt). On demand (label "ondemand",
# NH_RUN_ONDEMAND=1), as root, with autopkgtest, else exits 77 (skipped).
#
#   autopkgtest-run.sh SOURCE_DIR
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 SOURCE_DIR" >&2; exit 2; }
source=$1
package=drel-notifications-history

fail() { echo "autopkgtest-run: $*" >&2; exit 1; }

if [ "${NH_RUN_ONDEMAND:-}" != 1 ] || [ "$(id -u)" -ne 0 ]; then
    echo "autopkgtest-run: skipped (NH_RUN_ONDEMAND=1 as root runs it)" >&2
    exit 77
fi
if ! command -v autopkgtest >/dev/null; then
    echo "autopkgtest-run: skipped: no autopkgtest (NH_WITH_PACKAGING=1 bash scripts/setup.sh installs it)" >&2
    exit 77
fi
! dpkg-query -W -f '${Status}' "$package" "$package-dev" 2>/dev/null | grep -q installed \
    || fail "$package is installed on this machine already: the test would remove it"

work=$(mktemp -d)
cleanup() {
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "$package" "$package-dev" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
DEB_BUILD_OPTIONS=nocheck PACKAGE_BUILD_DIR=$work bash "$source/scripts/package.sh" >/dev/null
status=0
autopkgtest -B "$work/${package}"_*.deb "$work/${package}"-dev_*.deb "$work/$package/" -- null >"$work/log" 2>&1 || status=$?
grep -E '^[a-z]+ +(PASS|FAIL|SKIP|FLAKY)' "$work/log" || true
[ "$status" -eq 0 ] || fail "autopkgtest exited with $status: $(tail -30 "$work/log")"
