#!/usr/bin/env bash
# Builds the 32-bit Windows form (Qt Core only) into ${WINDOWS_BUILD_DIR:-build-windows}
# and runs its test suite under Wine. Qt and SQLite for Windows come from
# scripts/build-qt-windows.sh, built once per machine.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${WINDOWS_BUILD_DIR:-$top/build-windows}

NH_WITH_WINDOWS=1 bash "$top/scripts/setup.sh"
prefixes=$(bash "$top/scripts/build-qt-windows.sh")
qt_prefix=$(sed -n 's/^NH_QT5_WIN32_PREFIX=//p' <<<"$prefixes")
sqlite_prefix=$(sed -n 's/^NH_SQLITE3_WIN32_PREFIX=//p' <<<"$prefixes")

cmake -S "$top" -B "$build" \
    -DCMAKE_TOOLCHAIN_FILE="$top/windows/toolchain-i686-w64-mingw32.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DNH_BUILD_WIDGETS=OFF \
    -DNH_QT5_WIN32_PREFIX="$qt_prefix" -DNH_SQLITE3_WIN32_PREFIX="$sqlite_prefix" >/dev/null
cmake --build "$build" -j"$(nproc)"

# One Wine server and one set of Wine's own services for the whole run,
# instead of one started per test; started with their output detached, so
# that they hold none of CTest's pipes open.
export WINEPREFIX=$build/wine WINEDEBUG=-all
bash "$top/windows/wine-run.sh" "$WINEPREFIX" cmd /c exit >/dev/null 2>&1 </dev/null
wineserver -w
wineserver -p >/dev/null 2>&1 </dev/null
trap 'wineserver -k 2>/dev/null || true' EXIT
wine cmd /c exit >/dev/null 2>&1 </dev/null
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 300
