#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian package of the build tree (cpack -G DEB), checks that it
# holds what `cmake --install` installs, under /usr, and that its dependencies
# were computed; installs it with dpkg into a temporary root, runs the
# installed drel-host on a temporary store filled with the installed sample
# flyers, and removes it again, leaving no file behind.
#
#   deb-run.sh CPACK BUILD_DIR
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 CPACK BUILD_DIR" >&2; exit 2; }
cpack=$1 build=$2
package=drel-notifications-history

fail() { echo "deb-run: $*" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 \
    || fail "cpack failed: $(cat "$work/cpack.log")"
debs=("$work/out"/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single package: ${debs[*]}"
deb=${debs[0]}

# The layout: every file and link that installing the tree gives, and nothing else.
cmake --install "$build" --prefix "$work/expected/usr" >/dev/null
(cd "$work/expected" && find . ! -type d | sort) >"$work/expected.list"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort >"$work/package.list"
diff -u "$work/expected.list" "$work/package.list" >&2 || fail "the package's files differ from the installed tree's"
for file in ./usr/bin/drel-host ./usr/bin/kex-settings ./usr/lib/libvm_kex_settings32.so \
            ./usr/lib/drel/plugins/libNotificationsHistoryPlugin.so \
            ./usr/share/drel-notifications-history/sample-flyers.json \
            ./usr/lib/cmake/DrelFramework/DrelFrameworkConfig.cmake; do
    grep -qxF "$file" "$work/package.list" || fail "the package lacks $file"
done

depends=$(dpkg-deb -f "$deb" Depends)
for dependency in libqt5core5a libsqlite3-0 libstdc++6; do
    tr ',|' '\n\n' <<<"$depends" | awk -v name="$dependency" '$1 == name { found = 1 } END { exit !found }' \
        || fail "Depends lacks $dependency: $depends"
done

# Into a root of its own with a dpkg database of its own; the dependencies are
# this system's, and the maintainer scripts run here, seeing DPKG_ROOT.
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
dpkg_root() { dpkg --root="$root" --log=/dev/null --force-script-chrootless --force-depends --force-not-root "$@"; }
dpkg_root -i "$deb" >"$work/dpkg.log" 2>&1 || fail "dpkg -i failed: $(cat "$work/dpkg.log")"
[ -x "$root/usr/bin/drel-host" ] || fail "dpkg installed no drel-host"

unset LD_LIBRARY_PATH
: >"$work/empty.reg"
export REGISTRY_STANDIN_FILE=$work/empty.reg KEX_SETTINGS_STORE=$work/settings.db QT_QPA_PLATFORM=offscreen
"$root/usr/bin/kex-settings" import "$root/usr/share/$package/sample-flyers.json" >/dev/null
run_host() {
    local host=$1 status=0
    (cd "$work" && LD_DEBUG=files LD_DEBUG_OUTPUT="$work/ld" "$host" --set '@NotificationsHistory:visible=true' \
        --print '@NotificationsHistory:flyers' 2>"$work/log") || status=$?
    [ "$status" -eq 0 ] || fail "$host exited with $status: $(cat "$work/log")"
}
printed=$(run_host "$root/usr/bin/drel-host")
# The plugin and the settings library, which are looked for at run time, came from the root.
opened=$(cat "$work"/ld.* | sed -n 's/.*file=\([^ ]*\) \[0\];  dynamically loaded by.*/\1/p' | sort -u)
rm -f "$work"/ld.*
for name in libvm_kex_settings32.so libNotificationsHistoryPlugin.so; do
    path=$(grep -m1 "/$name\$" <<<"$opened") || fail "the run opened no $name"
    case "$path" in "$root"/*) ;; *) fail "the run opened $path" ;; esac
done
expected=$(run_host "$build/bin/drel-host")
rm -f "$work"/ld.*
grep -qF '"id":"common:0"' <<<"$printed" || fail "the installed drel-host printed no history: $printed"
[ "$printed" = "$expected" ] || fail "the installed drel-host printed $printed, the built one $expected"

dpkg_root -r "$package" >"$work/dpkg.log" 2>&1 || fail "dpkg -r failed: $(cat "$work/dpkg.log")"
left=$(find "$root" -path "$root/var" -prune -o ! -type d -print)
[ -z "$left" ] || fail "removing left: $left"
echo "deb-run: $(basename "$deb") installed into a temporary root, ran and was removed"
