#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Linux tree (as scripts/build.sh) and runs the tests that take
# minutes and are left out of the suite's default run (CTest label
# "ondemand"): the store's crash test (a writer killed NH_CRASH_KILLS times,
# 1000 by default, while drel-host rebuilds the history), its load test
# (NH_LOAD_SECONDS of writing, 60 by default, while the history window shows
# the list) and the long crash-point sweep (every writer stopped after each
# of its writes and syncs, on a store of 200 flyers per table; NH_SWEEP_FLYERS
# and NH_SWEEP_POINTS change it). Each prints its figures (QINFO lines). The
# packages' reproducibility test (two builds of scripts/package.sh) and their
# autopkgtest run (as root with autopkgtest installed: it installs the
# packages on the machine, then purges them) have the label too.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
bash "$top/scripts/setup.sh"
BUILD_DIR=$build bash "$top/scripts/build.sh"
log=$build/reliability.log
status=0
NH_RUN_ONDEMAND=1 QT_QPA_PLATFORM=offscreen ctest --test-dir "$build" -L ondemand --output-on-failure -V "$@" >"$log" 2>&1 || status=$?
grep -E 'QINFO|FAIL!|Loc:|Totals|tests passed|tests failed' "$log" || true
echo "reliability: full output in $log"
exit $status
