#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the ZIP of the Windows build tree (cpack -G ZIP), unpacks it into a
# temporary folder, checks that it carries the licence of every bundled
# component (README.txt names each file) and stripped DLLs, and runs the unpacked programs in a fresh Wine prefix of
# their own, where nothing of the build tree is on any search path:
# kex-settings imports the unpacked sample flyers into a temporary store and
# drel-host.exe, started from the unpacked folder, prints their history.
#
#   zip-run.sh CPACK BUILD_DIR WINE_RUN
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 CPACK BUILD_DIR WINE_RUN" >&2; exit 2; }
cpack=$1 build=$2 wine_run=$3
package=drel-notifications-history

fail() { echo "zip-run: $*" >&2; exit 1; }

source "$(dirname "$0")/winepackage.sh"

cpack_package ZIP
zips=("$work/out"/*.zip)
[ ${#zips[@]} -eq 1 ] && [ -f "${zips[0]}" ] || fail "cpack made no single ZIP: ${zips[*]}"
mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "${zips[0]}")
top=$(find "$work/unpacked" -mindepth 1 -maxdepth 1 -type d)
[ "$(wc -l <<<"$top")" -eq 1 ] || fail "the ZIP holds no single folder"
for file in bin/drel-host.exe bin/kex-settings.exe bin/vm_kex_settings32.dll bin/DrelHost.dll bin/DrelTypes.dll \
            bin/Qt5Core.dll bin/libstdc++-6.dll bin/libgcc_s_dw2-1.dll bin/libwinpthread-1.dll \
            lib/drel/plugins/NotificationsHistoryPlugin.dll "share/$package/sample-flyers.json"; do
    [ -f "$top/$file" ] || fail "the ZIP lacks $file"
done

# The licences README.txt names, each in the ZIP, and one for each bundled DLL.
for file in LGPL-3.txt GPL-3.txt Qt-copyright.txt gcc-runtime-copyright.txt mingw-w64-copyright.txt \
            SQLite-copyright.txt drel-notifications-history-LICENSE.txt; do
    [ -s "$top/licenses/$file" ] || fail "the ZIP lacks licenses/$file"
    grep -qF "licenses\\$file" "$top/README.txt" || fail "README.txt does not name licenses\\$file"
done
for dll in Qt5Core.dll libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll; do
    grep -qF "bin\\$dll" "$top/README.txt" || fail "README.txt does not say whose bin\\$dll is"
done
grep -qF "GCC Runtime Library Exception" "$top/licenses/gcc-runtime-copyright.txt" || fail "the GCC runtime's licence lacks its exception"
grep -qF "winpthreads" "$top/licenses/mingw-w64-copyright.txt" || fail "the mingw-w64 notices lack winpthreads'"
grep -qE "qtbase-opensource-src [0-9]" "$top/README.txt" || fail "README.txt does not name Qt's source"
for dll in "$top"/bin/*.dll "$top"/lib/drel/plugins/*.dll; do
    ! i686-w64-mingw32-objdump -h "$dll" | grep -qF ' .debug_' || fail "$(basename "$dll") is not stripped"
done

export KEX_SETTINGS_STORE
KEX_SETTINGS_STORE=$(windows_path "$work/settings.db")
(cd "$top/bin" && "$wine_run" "$WINEPREFIX" ./kex-settings.exe import \
    "$(windows_path "$top/share/$package/sample-flyers.json")" >"$work/import.log" 2>&1 </dev/null) \
    || fail "kex-settings import failed: $(cat "$work/import.log")"
status=0
printed=$(cd "$top/bin" && "$wine_run" "$WINEPREFIX" ./drel-host.exe --set '@NotificationsHistory:visible=true' \
    --print '@NotificationsHistory:flyers' 2>"$work/log" </dev/null) || status=$?
[ "$status" -eq 0 ] || fail "drel-host.exe exited with $status: $(cat "$work/log")"
grep -qF '"id":"common:0"' <<<"$printed" || fail "drel-host.exe printed no history: $printed"
echo "zip-run: $(basename "${zips[0]}") ($(stat -c %s "${zips[0]}") bytes) carries its licences and ran from its unpacked folder"
