#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the 32-bit Windows form (Qt Core only) into ${WINDOWS_BUILD_DIR:-build-windows}
# and runs its test suite under Wine, then the Qt-free Windows tests of the
# account helpers and the loader (scripts/test-windows-accounts.sh, into
# <build>/native). Qt and SQLite for Windows come from
# scripts/build-qt-windows.sh, built once per machine. Parallel jobs:
# ${NH_JOBS:-number of cores}. Prints how long each stage took.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${WINDOWS_BUILD_DIR:-$top/build-windows}
jobs=${NH_JOBS:-$(nproc)}

stage_start=$SECONDS
stage_done() {
    echo "test-windows: $1 took $((SECONDS - stage_start)) s" >&2
    stage_start=$SECONDS
}

NH_WITH_WINDOWS=1 bash "$top/scripts/setup.sh"
prefixes=$(NH_QT_JOBS=$jobs bash "$top/scripts/build-qt-windows.sh")
qt_prefix=$(sed -n 's/^NH_QT5_WIN32_PREFIX=//p' <<<"$prefixes")
sqlite_prefix=$(sed -n 's/^NH_SQLITE3_WIN32_PREFIX=//p' <<<"$prefixes")
stage_done "setup and Qt/SQLite for Windows"

cmake -S "$top" -B "$build" \
    -DCMAKE_TOOLCHAIN_FILE="$top/windows/toolchain-i686-w64-mingw32.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DNH_BUILD_WIDGETS=OFF \
    -DNH_QT5_WIN32_PREFIX="$qt_prefix" -DNH_SQLITE3_WIN32_PREFIX="$sqlite_prefix" >/dev/null
cmake --build "$build" -j"$jobs"
stage_done "Windows build"

# One Wine server and one set of Wine's own services for the whole run,
# instead of one started per test; started with their output detached, so
# that they hold none of CTest's pipes open.
unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX=$build/wine WINEDEBUG=-all
bash "$top/windows/wine-run.sh" "$WINEPREFIX" cmd /c exit >/dev/null 2>&1 </dev/null
wineserver -w
wineserver -p >/dev/null 2>&1 </dev/null
trap 'WINEPREFIX=$build/wine wineserver -k 2>/dev/null || true' EXIT
wine cmd /c exit >/dev/null 2>&1 </dev/null
stage_done "Wine prefix"

status=0
ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 300 </dev/null || status=1
stage_done "Windows suite under Wine"

NH_JOBS=$jobs WINDOWS_TESTS_BUILD_DIR=$build/native bash "$top/scripts/test-windows-accounts.sh" </dev/null || status=1
stage_done "Qt-free account and loader tests"
exit $status
