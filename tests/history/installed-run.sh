#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build tree with a prefix chosen at install time (a path with
# spaces, not the configured prefix), checks the layout and runs the installed
# programs: kex-settings adds a flyer to a temporary store and drel-host, with
# the plugin it finds relative to itself (by default, and by its file name
# alone), prints it. Then moves the installed
# tree and runs it again from there. The libraries are found through the
# installed run paths (each entry absolute or $ORIGIN-relative) and the
# settings library through the plugin's own place, never in the build tree,
# the configured prefix or the registry.
# Last, without the settings library, the host fails with the plugin's
# critical line and a debug line naming the directories that were searched.
#
#   installed-run.sh CMAKE BUILD_DIR FULL_LIBDIR BINDIR LIBDIR PLUGIN_SUBDIR LIBRARY_FILE PLUGIN_FILE
# Exits 77 (skipped) when a settings library lies in the configured directory
# FULL_LIBDIR, where it would be found too.
set -euo pipefail
[ $# -eq 8 ] || { echo "usage: $0 CMAKE BUILD_DIR FULL_LIBDIR BINDIR LIBDIR PLUGIN_SUBDIR LIBRARY_FILE PLUGIN_FILE" >&2; exit 2; }
cmake=$1 build=$2 full_libdir=$3 bindir=$4 libdir=$5 plugindir=$6 library=$7 plugin=$8

fail() { echo "installed-run: $*" >&2; exit 1; }

if [ -e "$full_libdir/$library" ]; then
    echo "installed-run: skipped, $full_libdir/$library is installed" >&2
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
installed="$work/install tree/prefix"
"$cmake" --install "$build" --prefix "$installed" >/dev/null

for file in "$bindir/drel-host" "$bindir/kex-settings" "$libdir/libDrelTypes.so.1" "$libdir/libDrelHost.so.1" \
            "$libdir/$library" "$plugindir/$plugin"; do
    [ -f "$installed/$file" ] || fail "not installed: $file"
done
# No run path entry that the loader would read against the working folder.
bash "$(dirname "$0")/../support/checkrunpaths.sh" "$installed" >/dev/null || fail "a run path of the installed tree is empty or relative"
# The manual pages and bash completions, where man and bash-completion look in a prefix.
for file in share/man/man1/drel-host.1.gz share/man/man1/kex-settings.1.gz \
            share/bash-completion/completions/drel-host share/bash-completion/completions/kex-settings; do
    [ -f "$installed/$file" ] || fail "not installed: $file"
done

unset LD_LIBRARY_PATH
: >"$work/empty.reg"
export REGISTRY_STANDIN_FILE=$work/empty.reg
export QT_QPA_PLATFORM=offscreen

# Each of the project's libraries that a binary needs comes from the tree.
check_libraries() {
    local tree=$1 binary resolved line name path
    for binary in "$bindir/drel-host" "$bindir/kex-settings" "$plugindir/$plugin"; do
        resolved=$(ldd "$tree/$binary")
        if grep -q "not found" <<<"$resolved"; then
            fail "$binary: $(grep "not found" <<<"$resolved")"
        fi
        # "NAME => PATH (ADDRESS)", where PATH may hold blanks.
        while read -r line; do
            case "$line" in *" => "*) ;; *) continue ;; esac
            name=${line%% => *}
            path=${line#* => }
            path=${path% (*}
            case "$name" in libDrel*|"$library") ;; *) continue ;; esac
            case "$(realpath "$path")" in
                "$tree"/*) ;;
                *) fail "$binary takes $name from $path" ;;
            esac
        done <<<"$resolved"
    done
}

# Prints the history of a fresh store with one flyer through the tree's programs.
run_tree() {
    local tree=$1 status=0 printed
    rm -f "$work/settings.db"
    KEX_SETTINGS_STORE=$work/settings.db "$tree/$bindir/kex-settings" add-flyer --type 101 --importance 2 \
        --title Installed --time 2024-05-06T09:00:00 >/dev/null
    # A local time is printed with its offset; in UTC that is Z.
    printed=$(cd "$work" && KEX_SETTINGS_STORE=$work/settings.db TZ=UTC0 "$tree/$bindir/drel-host" \
        --set '@NotificationsHistory:visible=true' --print '@NotificationsHistory:flyers' 2>"$work/log") || status=$?
    [ "$status" -eq 0 ] || fail "drel-host in $tree exited with $status: $(cat "$work/log")"
    local expected='{"@NotificationsHistory:flyers":[["2024-05-06T09:00:00Z",{"icon":":/status/status-ok-8.png","id":"common:0","value":"Installed"}]]}'
    [ "$printed" = "$expected" ] || fail "drel-host in $tree printed: $printed"
    # The plugin by its file name alone: from the host's plugin folder, not the working folder.
    status=0
    printed=$(cd "$work" && KEX_SETTINGS_STORE=$work/settings.db TZ=UTC0 "$tree/$bindir/drel-host" --plugin "$plugin" \
        --set '@NotificationsHistory:visible=true' --print '@NotificationsHistory:flyers' 2>"$work/log") || status=$?
    [ "$status" -eq 0 ] || fail "drel-host --plugin $plugin in $tree exited with $status: $(cat "$work/log")"
    [ "$printed" = "$expected" ] || fail "drel-host --plugin $plugin in $tree printed: $printed"
    status=0
    (cd "$work" && "$tree/$bindir/drel-host" --plugin libAbsent.so >/dev/null 2>"$work/log") || status=$?
    [ "$status" -eq 3 ] || fail "drel-host --plugin libAbsent.so in $tree exited with $status"
    local searched="drel-host: no plugin file libAbsent.so: not in the host's plugin folder $tree/$plugindir (no such file); a file in the working folder is named with its folder, as ./libAbsent.so"
    [ "$(cat "$work/log")" = "$searched" ] || fail "drel-host --plugin libAbsent.so in $tree said: $(cat "$work/log")"
}

check_libraries "$installed"
run_tree "$installed"
echo "installed-run: the programs installed into $installed ran"

# Elsewhere, so that only relative lookups can find anything.
moved="$work/moved tree/prefix"
mkdir -p "$(dirname "$moved")"
mv "$installed" "$moved"
check_libraries "$moved"
run_tree "$moved"
echo "installed-run: the programs moved to $moved ran"

rm "$moved/$libdir/$library"
status=0
(cd "$work" && KEX_SETTINGS_STORE=$work/settings.db "$moved/$bindir/drel-host" \
    --set '@NotificationsHistory:visible=true' --print '@NotificationsHistory:flyers' >/dev/null 2>"$work/log") \
    || status=$?
[ "$status" -ne 0 ] || fail "drel-host without the settings library exited with 0"
searched="KEXSettings library \"$library\" not found in (\"$moved/$bindir\", \"$full_libdir\")"
grep -qxF "$searched" "$work/log" || fail "no line '$searched' in: $(cat "$work/log")"
grep -qxF "Failed to delay load KEXSettings" "$work/log" || fail "no critical line in: $(cat "$work/log")"
echo "installed-run: without the settings library the host said where it looked"
