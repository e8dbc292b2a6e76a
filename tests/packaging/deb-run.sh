#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the Debian packages of debian/ from the build tree, with dh's steps
# after the build (dpkg-buildpackage builds the whole tree itself), and
# checks them as a packager would:
# - the runtime, -dev packages (-dev depends on the runtime's exact
#   version) that together hold what `cmake --install` installs, under /usr:
#   the headers, the static library, the CMake package and the .so links in
#   -dev, all else in the runtime package, each with its copyright and
#   changelog;
# - made twice, into two folders and under umask 022 and 002, the same bytes,
#   every folder 0755 and every file time SOURCE_DATE_EPOCH (the on-demand
#   tests/packaging/reproducible.sh builds the whole tree twice);
# - lintian --pedantic reports no error and no warning;
# - installed with dpkg into a temporary root: every run path absolute or
#   $ORIGIN-relative, no library in the folders of
#   the system's linker cache (dpkg -L), the installed drel-host runs on a
#   temporary store filled with the installed sample flyers, taking its
#   plugin and settings library from the root; a plugin of another team
#   builds against the installed -dev package alone and runs in the host;
# - removed again, leaving no file behind.
#
#   deb-run.sh BUILD_DIR AUTHOR_PLUGIN_SOURCE_DIR
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 BUILD_DIR AUTHOR_PLUGIN_SOURCE_DIR" >&2; exit 2; }
build=$1 author_plugin=$2
package=drel-notifications-history
top=$(cd "$(dirname "$0")/../.." && pwd)

fail() { echo "deb-run: $*" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Timestamp)
# debian/ beside the build tree as dh's build folder; dh's binary steps after
# the build's (those dh would run after its build stamp), which leave the
# packages in the folder above.
make_packages() {
    local source=$1/source
    mkdir -p "$source"
    cp -r "$top/debian" "$source/"
    ln -s "$build" "$source/obj-$(dpkg-architecture -qDEB_HOST_GNU_TYPE)"
    (cd "$source" && dh binary --buildsystem=cmake --builddirectory="obj-$(dpkg-architecture -qDEB_HOST_GNU_TYPE)" --no-act \
        | sed '1,/create-stamp/d' | sh -e) >"$work/dh.log" 2>&1 || fail "dh failed: $(cat "$work/dh.log")"
}
(umask 022 && make_packages "$work/out")
runtime=$(ls "$work/out/${package}"_*.deb) dev=$(ls "$work/out/${package}"-dev_*.deb) \
    || fail "dh made no runtime and -dev packages: $(ls "$work/out")"

# The same bytes from a second run elsewhere, every member's time the epoch's.
(umask 002 && make_packages "$work/a-longer-folder")
# Names what differs between two packages.
differences() {
    mkdir -p "$work/cmp/1" "$work/cmp/2"
    dpkg-deb -R "$1" "$work/cmp/1/x" && dpkg-deb -R "$2" "$work/cmp/2/x"
    diff -r "$work/cmp/1/x" "$work/cmp/2/x" 2>&1 | head -20
    diff <(dpkg-deb -c "$1") <(dpkg-deb -c "$2") | head -20
}
for deb in "$runtime" "$dev"; do
    cmp -s "$deb" "$work/a-longer-folder/$(basename "$deb")" \
        || fail "a second run made another $(basename "$deb"): $(differences "$deb" "$work/a-longer-folder/$(basename "$deb")")"
    times=$(dpkg-deb --fsys-tarfile "$deb" | tar -tv --full-time | awk '{ print $4 " " $5 }' | sort -u)
    [ "$times" = "$(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S')" ] \
        || fail "$(basename "$deb") holds file times other than SOURCE_DATE_EPOCH's: $times"
    modes=$(dpkg-deb -c "$deb" | awk '$1 ~ /^d/ && $1 != "drwxr-xr-x" { print $1 " " $6 }')
    [ -z "$modes" ] || fail "$(basename "$deb") holds folders of other modes than 0755: $modes"
done

# The layout: every file and link that installing the tree gives, each in one package.
cmake --install "$build" --prefix "$work/expected/usr" >/dev/null
(cd "$work/expected" && find . ! -type d | sort) >"$work/expected.list"
# What dh adds to each: the licence and the changelog.
for name in "$package" "$package-dev"; do
    printf '%s\n' "./usr/share/doc/$name/copyright" "./usr/share/doc/$name/changelog.gz" >>"$work/expected.list"
done
files() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $6 }' | sort; }
files "$runtime" >"$work/runtime.list"
files "$dev" >"$work/dev.list"
diff -u <(sort "$work/expected.list") <(sort "$work/runtime.list" "$work/dev.list") >&2 \
    || fail "the packages' files differ from the installed tree's"
libdir=./usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
private=$libdir/$package
for file in ./usr/bin/drel-host ./usr/bin/kex-settings "$private/libvm_kex_settings32.so" \
            "$private/libDrelHost.so.1" "$private/libDrelTypes.so.1" "$private/plugins/libNotificationsHistoryPlugin.so" \
            ./usr/share/$package/sample-flyers.json ./usr/share/man/man1/drel-host.1.gz \
            ./usr/share/bash-completion/completions/kex-settings ./usr/share/doc/$package/copyright \
            ./usr/share/doc/$package/changelog.gz ./usr/share/applications/org.example.drel.notifications_history.desktop \
            ./usr/share/icons/hicolor/scalable/apps/org.example.drel.notifications_history.svg; do
    grep -qxF "$file" "$work/runtime.list" || fail "the runtime package lacks $file"
done
for file in ./usr/include/drel/baseplugin.h ./usr/include/drel/pluginhost.h "$private/libDrelFramework.a" \
            "$private/libDrelHost.so" "$private/libDrelTypes.so" "$libdir/cmake/DrelFramework/DrelFrameworkConfig.cmake" \
            ./usr/share/doc/$package-dev/copyright ./usr/share/doc/$package-dev/changelog.gz; do
    grep -qxF "$file" "$work/dev.list" || fail "the -dev package lacks $file"
done
! grep -E '^\./usr/include/|\.a$|/libDrel[A-Za-z]*\.so$|/cmake/' "$work/runtime.list" >&2 || fail "the runtime package holds files of -dev"

depends=$(dpkg-deb -f "$runtime" Depends)
for dependency in libqt5core5a libsqlite3-0 libstdc++6; do
    tr ',|' '\n\n' <<<"$depends" | awk -v name="$dependency" '$1 == name { found = 1 } END { exit !found }' \
        || fail "Depends lacks $dependency: $depends"
done
exact="$package (= $(dpkg-deb -f "$runtime" Version))"
tr ',' '\n' <<<"$(dpkg-deb -f "$dev" Depends)" | sed 's/^ *//' | grep -qxF "$exact" \
    || fail "the -dev package does not depend on $exact: $(dpkg-deb -f "$dev" Depends)"
[ "$(dpkg-deb -f "$runtime" Architecture)" = "$(dpkg-deb -f "$dev" Architecture)" ] || fail "the packages' architectures differ"

bash "$(dirname "$0")/lintian-check.sh" "$runtime" "$dev" || fail "lintian found faults"

# Into a root of its own with a dpkg database of its own; the dependencies are
# this system's.
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
dpkg_root() { dpkg --root="$root" --log=/dev/null --force-script-chrootless --force-depends --force-not-root "$@"; }
dpkg_root -i "$runtime" "$dev" >"$work/dpkg.log" 2>&1 || fail "dpkg -i failed: $(cat "$work/dpkg.log")"
[ -x "$root/usr/bin/drel-host" ] || fail "dpkg installed no drel-host"
# No run path entry that the loader would read against the working folder.
bash "$top/tests/support/checkrunpaths.sh" "$root/usr" >/dev/null || fail "a run path in the packages is empty or relative"

# No library in a folder of the linker cache (those of this system).
cache_dirs=$(ldconfig -v -N 2>/dev/null | sed -n 's/^\(\/[^:]*\):.*/\1/p')
for name in "$package" "$package-dev"; do
    dpkg_root -L "$name" | grep -E '\.so(\.[0-9]+)*$|\.a$' | while read -r path; do
        dir=$(dirname "$path")
        ! grep -qxF "$dir" <<<"$cache_dirs" || fail "$name puts $path into the linker cache's $dir"
        case "$dir" in /usr/lib/*/"$package"|/usr/lib/*/"$package"/*) ;; *) fail "$name installs $path" ;; esac
    done
done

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

# A plugin of another team, against the installed -dev package and nothing of this tree.
cmake -S "$author_plugin" -B "$work/author" -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$root/usr" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$work/author.log" 2>&1 || fail "configure failed: $(cat "$work/author.log")"
grep -qxF "DrelFramework_DIR:PATH=$root${libdir#.}/cmake/DrelFramework" "$work/author/CMakeCache.txt" \
    || fail "the plugin found another package: $(grep DrelFramework_DIR "$work/author/CMakeCache.txt")"
cmake --build "$work/author" >"$work/author.log" 2>&1 || fail "build failed: $(cat "$work/author.log")"
greeting=$(cd "$work" && "$root/usr/bin/drel-host" --plugin "$work/author/libGreetingPlugin.so" \
    --print '@Greeting:text' 2>"$work/log") || fail "drel-host with the other plugin failed: $(cat "$work/log")"
[ "$greeting" = '{"@Greeting:text":"Hello from a plugin built elsewhere"}' ] || fail "drel-host printed: $greeting"

dpkg_root -r "$package-dev" "$package" >"$work/dpkg.log" 2>&1 || fail "dpkg -r failed: $(cat "$work/dpkg.log")"
left=$(find "$root" -path "$root/var" -prune -o ! -type d -print)
[ -z "$left" ] || fail "removing left: $left"
echo "deb-run: $(basename "$runtime") and $(basename "$dev") passed lintian, were installed into a temporary root, ran and were removed"
