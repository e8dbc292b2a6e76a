#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Windows pieces that need no Qt (the account helpers and the
# settings library loader) for 32-bit Windows with mingw-w64, and runs their
# tests under Wine in a Wine prefix of their own below the build directory.
# Works as root and without a display. Build directory:
# ${WINDOWS_TESTS_BUILD_DIR:-${BUILD_DIR:-build}/windows-native}.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
NH_WITH_WINDOWS=1 bash "$top/scripts/setup.sh"

build=${WINDOWS_TESTS_BUILD_DIR:-${BUILD_DIR:-$top/build}/windows-native}
export WINEPREFIX="$build/wineprefix"
export WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

projects=(accounttests loadertests)
for project in "${projects[@]}"; do
    cmake -S "$top/windows/$project" -B "$build/$project" \
        -DCMAKE_TOOLCHAIN_FILE="$top/windows/toolchain-i686-w64-mingw32.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DNH_WINEPREFIX="$WINEPREFIX" >/dev/null
    cmake --build "$build/$project" -j"${NH_JOBS:-$(nproc)}"
done

# The prefix's Wine server is ours: stop it when done.
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
# A new prefix takes a while to set up; the tests' runner does it once (and
# marks it ready), before the tests.
if [ ! -f "$WINEPREFIX/.nh-ready" ]; then
    echo "test-windows-accounts: creating the Wine prefix $WINEPREFIX"
fi
bash "$top/windows/wine-run.sh" "$WINEPREFIX" cmd /c exit >/dev/null 2>&1 </dev/null
# One Wine server and one set of Wine's own services for all the tests,
# instead of one started per test; started with their output detached, so
# that they hold none of CTest's pipes open.
wineserver -w
wineserver -p >/dev/null 2>&1 </dev/null
wine cmd /c exit >/dev/null 2>&1 </dev/null
status=0
for project in "${projects[@]}"; do
    ctest --test-dir "$build/$project" --output-on-failure --timeout 300 || status=1
done
exit $status
