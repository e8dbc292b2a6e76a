#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the installer of the Windows build tree (cpack -G NSIS) and uses it
# as a Windows user would, in a fresh Wine prefix of its own:
# - installed silently (/S) for all users into Program Files, with its
#   Start-menu entries (README.txt, the uninstaller), the licences, and an
#   entry in the installed programs naming the version;
# - the installed kex-settings.exe imports the installed sample flyers into a
#   temporary store and the installed drel-host.exe prints their history;
# - the uninstaller (silently) leaves no file, shortcut or registry key of
#   ours: the prefix's files and registry are those before the install.
#
#   installer-run.sh CPACK BUILD_DIR WINE_RUN VERSION
set -euo pipefail
[ $# -eq 4 ] || { echo "usage: $0 CPACK BUILD_DIR WINE_RUN VERSION" >&2; exit 2; }
cpack=$1 build=$2 wine_run=$3 version=$4
package=drel-notifications-history
name="DREL notifications history"

fail() { echo "installer-run: $*" >&2; exit 1; }

source "$(dirname "$0")/winepackage.sh"

cpack_package NSIS
installer=$work/out/$package-$version-win32.exe
[ -f "$installer" ] || fail "cpack made no $(basename "$installer"): $(ls "$work/out")"

# No menu entries of the user's desktop for the Start menu's (Wine's winemenubuilder).
export WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d'
wine() { "$wine_run" "$WINEPREFIX" "$@" </dev/null; }
# Everything of the prefix a program may leave: its files (but Wine's own
# logs and caches, and the temporary folders) and its registry.
state() {
    wineserver -w
    (cd "$WINEPREFIX/drive_c" && find . -path './users/*/Temp' -prune -o -path './windows/temp' -prune \
        -o -path './windows/Installer' -prune -o -print | sort) >"$1.files"
    cat "$WINEPREFIX/system.reg" "$WINEPREFIX/user.reg" | grep -i -e "$package" -e "$name" >"$1.registry" || true
}
wine cmd /c exit >/dev/null 2>&1
state "$work/before"
[ ! -s "$work/before.registry" ] || fail "a fresh prefix names us: $(cat "$work/before.registry")"

wine "$installer" /S >"$work/install.log" 2>&1 || fail "the installer failed: $(cat "$work/install.log")"
wineserver -w
dir="$WINEPREFIX/drive_c/Program Files/$name"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/$name"
for file in bin/drel-host.exe bin/kex-settings.exe bin/Qt5Core.dll lib/drel/plugins/NotificationsHistoryPlugin.dll \
            "share/$package/sample-flyers.json" README.txt licenses/LGPL-3.txt licenses/GPL-3.txt Uninstall.exe; do
    [ -f "$dir/$file" ] || fail "the installer put no $file into $dir"
done
for link in "$name README.lnk" Uninstall.lnk; do
    [ -f "$menu/$link" ] || fail "no Start-menu entry $link: $(ls "$menu" 2>&1)"
done
uninstall_key="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$package"
entry=$(wine reg query "$uninstall_key" 2>&1 | tr -d '\r') || fail "no entry in the installed programs: $entry"
grep -qE "DisplayVersion +REG_SZ +$version\$" <<<"$entry" || fail "the installed programs' entry has no version $version: $entry"
grep -qE "UninstallString +REG_SZ +.*Uninstall.exe" <<<"$entry" || fail "the installed programs' entry has no uninstaller: $entry"

export KEX_SETTINGS_STORE
KEX_SETTINGS_STORE=$(windows_path "$work/settings.db")
installed='C:\Program Files\'"$name"
wine "$installed\\bin\\kex-settings.exe" import "$installed\\share\\$package\\sample-flyers.json" >"$work/import.log" 2>&1 \
    || fail "the installed kex-settings.exe import failed: $(cat "$work/import.log")"
status=0
printed=$(wine "$installed\\bin\\drel-host.exe" --set '@NotificationsHistory:visible=true' \
    --print '@NotificationsHistory:flyers' 2>"$work/log") || status=$?
[ "$status" -eq 0 ] || fail "the installed drel-host.exe exited with $status: $(cat "$work/log")"
grep -qF '"id":"common:0"' <<<"$printed" || fail "the installed drel-host.exe printed no history: $printed"

# The uninstaller runs a copy of itself from the temporary folder and returns at once.
wine "$installed\\Uninstall.exe" /S >"$work/uninstall.log" 2>&1 || fail "the uninstaller failed: $(cat "$work/uninstall.log")"
state "$work/after"
diff "$work/before.files" "$work/after.files" >&2 || fail "the uninstaller left files (above)"
[ ! -s "$work/after.registry" ] || fail "the uninstaller left registry keys: $(cat "$work/after.registry")"
echo "installer-run: $(basename "$installer") installed, ran and uninstalled leaving nothing"
