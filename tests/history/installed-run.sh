#!/usr/bin/env bash
# Installs the build tree into a temporary root (DESTDIR), checks the layout,
# moves the installed prefix somewhere else and runs the installed programs
# from there: kex-settings adds a flyer to a temporary store and drel-host,
# with the plugin it finds relative to itself, prints it. The libraries are
# found through the installed run paths, relative to each binary, never in the
# build tree.
#
# The loader's last step, the compiled-in system directory, is the installed
# LIBDIR only without DESTDIR and without moving; here the settings library is
# checked to lie there inside the root, and the run names its moved place in a
# registry stand-in file, the loader's second step.
#
#   installed-run.sh CMAKE BUILD_DIR PREFIX FULL_LIBDIR BINDIR LIBDIR PLUGIN_SUBDIR LIBRARY_FILE PLUGIN_FILE
set -euo pipefail
[ $# -eq 9 ] || { echo "usage: $0 CMAKE BUILD_DIR PREFIX FULL_LIBDIR BINDIR LIBDIR PLUGIN_SUBDIR LIBRARY_FILE PLUGIN_FILE" >&2; exit 2; }
cmake=$1 build=$2 prefix=$3 full_libdir=$4 bindir=$5 libdir=$6 plugindir=$7 library=$8 plugin=$9

fail() { echo "installed-run: $*" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
DESTDIR=$work/root "$cmake" --install "$build" >/dev/null

root=$work/root$prefix
for file in "$bindir/drel-host" "$bindir/kex-settings" "$libdir/libDrelTypes.so" "$libdir/libDrelHost.so" \
            "$libdir/$library" "$plugindir/$plugin"; do
    [ -f "$root/$file" ] || fail "not installed: $file"
done
[ -f "$work/root$full_libdir/$library" ] || fail "$library is not in the loader's system directory $full_libdir"

# Elsewhere, so that only relative lookups can find anything.
installed=$work/moved
mv "$root" "$installed"
unset LD_LIBRARY_PATH
# Each of the project's libraries that a binary needs comes from the moved tree.
for binary in "$bindir/drel-host" "$bindir/kex-settings" "$plugindir/$plugin"; do
    resolved=$(ldd "$installed/$binary")
    if grep -q "not found" <<<"$resolved"; then
        fail "$binary: $(grep "not found" <<<"$resolved")"
    fi
    while read -r name arrow path _; do
        case "$name" in libDrel*|"$library") ;; *) continue ;; esac
        [ "$arrow" = "=>" ] || continue
        case "$(realpath "$path")" in
            "$installed"/*) ;;
            *) fail "$binary takes $name from $path" ;;
        esac
    done <<<"$resolved"
done

printf '[HKEY_LOCAL_MACHINE\\Software\\Velmora\\KEX\\Delay Loading\\100]\n"%s"="%s"\n' \
    "$library" "$installed/$libdir/$library" >"$work/registry.reg"
export REGISTRY_STANDIN_FILE=$work/registry.reg
export KEX_SETTINGS_STORE=$work/settings.db
export QT_QPA_PLATFORM=offscreen

"$installed/$bindir/kex-settings" add-flyer --type 101 --importance 2 --title Installed \
    --time 2024-05-06T09:00:00 >/dev/null
status=0
# A local time is printed with its offset; in UTC that is Z.
printed=$(cd "$work" && TZ=UTC0 "$installed/$bindir/drel-host" --set '@NotificationsHistory:visible=true' \
    --print '@NotificationsHistory:flyers' 2>"$work/log") || status=$?
[ "$status" -eq 0 ] || fail "drel-host exited with $status: $(cat "$work/log")"
expected='{"@NotificationsHistory:flyers":[["2024-05-06T09:00:00Z",{"icon":":/status/status-ok-8.png","id":"common:0","value":"Installed"}]]}'
[ "$printed" = "$expected" ] || fail "drel-host printed: $printed"
echo "installed-run: the installed programs ran from $installed"
