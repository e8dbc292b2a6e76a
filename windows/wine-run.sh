#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a Windows program under Wine for CTest and the scripts: a private Wine
# prefix and no Wine debug chatter. (The programs print Qt's log lines on
# standard error themselves: windows/stderrlogging.)
# Usage: wine-run.sh <wine prefix> [--path <dir>]... <program.exe> [arguments...]
# A WINEPREFIX of the environment (a test's own) wins over the first argument.
# Each --path directory (a Unix path, reached through Wine's drive Z:) goes on
# the program's search path, so that programs outside the directory of Qt's
# and the runtime's DLLs find them there.
set -eu
export WINEPREFIX=${WINEPREFIX:-$1}
shift
# Wine takes absolute prefixes only.
case $WINEPREFIX in /*) ;; *) WINEPREFIX=$PWD/$WINEPREFIX ;; esac
while [ "${1:-}" = --path ]; do
    dir="Z:${2//\//\\}"
    WINEPATH=${WINEPATH:+$WINEPATH;}$dir
    shift 2
done
[ -z "${WINEPATH:-}" ] || export WINEPATH
# 32-bit programs only: with a 32-bit prefix, Wine's reg and the programs
# see the same registry keys.
export WINEARCH=win32
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer prompts when the prefix is created.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
ready=$WINEPREFIX/.nh-ready
if [ ! -f "$ready" ]; then
    # One process creates the prefix; parallel tests wait for it. The scripts
    # make it before they start a persistent Wine server, which the wait for
    # the server's end below would wait for for ever.
    mkdir -p "$WINEPREFIX"
    exec 9>"$WINEPREFIX/.nh-lock"
    flock 9
    if [ ! -f "$ready" ]; then
        wineboot -i >/dev/null 2>&1 || true
        wineserver -w || true
        touch "$ready"
    fi
    flock -u 9
    exec 9>&-
fi
exec wine "$@"
