#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build tree into a temporary prefix, builds the plugin of
# authorplugin/ against the installed package alone (find_package(DrelFramework)),
# installs it where the package says the host finds plugins, and runs the
# installed drel-host with it.
#
#   authorplugin-run.sh CMAKE BUILD_DIR SOURCE_DIR
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 CMAKE BUILD_DIR SOURCE_DIR" >&2; exit 2; }
cmake=$1 build=$2 source=$3

fail() { echo "authorplugin-run: $*" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/drel prefix"
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
libdir=lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for file in include/drel/baseplugin.h include/drel/pluginhost.h include/drel/variableidentifier.h \
            $libdir/cmake/DrelFramework/DrelFrameworkConfig.cmake $libdir/cmake/DrelFramework/DrelFrameworkConfigVersion.cmake; do
    [ -f "$prefix/$file" ] || fail "not installed: $file"
done

# Nothing of this tree but the installed prefix: no build-tree package registry.
"$cmake" -S "$source" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_INSTALL_PREFIX="$prefix" >"$work/configure.log" 2>&1 \
    || fail "configure failed: $(cat "$work/configure.log")"
"$cmake" --build "$work/build" >"$work/build.log" 2>&1 || fail "build failed: $(cat "$work/build.log")"
"$cmake" --install "$work/build" >/dev/null

plugin=$(find "$prefix" -name 'libGreetingPlugin.so' -print -quit)
[ -n "$plugin" ] || fail "the plugin was not installed"
[ "$(dirname "$plugin")" = "$(dirname "$(find "$prefix" -name 'libNotificationsHistoryPlugin.so' -print -quit)")" ] \
    || fail "the plugin went to $plugin, not beside the host's own"

status=0
printed=$(cd "$work" && QT_QPA_PLATFORM=offscreen "$prefix/bin/drel-host" --plugin "$plugin" \
    --print '@Greeting:text' 2>"$work/log") || status=$?
[ "$status" -eq 0 ] || fail "drel-host exited with $status: $(cat "$work/log")"
expected='{"@Greeting:text":"Hello from a plugin built elsewhere"}'
[ "$printed" = "$expected" ] || fail "drel-host printed: $printed"
echo "authorplugin-run: the installed host ran the plugin built against the installed package"
