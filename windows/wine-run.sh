#!/usr/bin/env bash
# Runs a Windows program under Wine for CTest and the scripts: a private Wine
# prefix, no Wine debug chatter, and Qt's log lines on standard error.
# Usage: wine-run.sh <wine prefix> <program.exe> [arguments...]
# A WINEPREFIX of the environment (a test's own) wins over the first argument.
set -eu
export WINEPREFIX=${WINEPREFIX:-$1}
shift
# 32-bit programs only: with a 32-bit prefix, Wine's reg and the programs
# see the same registry keys.
export WINEARCH=win32
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer prompts when the prefix is created.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
ready=$WINEPREFIX/.nh-ready
if [ ! -f "$ready" ]; then
    # One process creates the prefix; parallel tests wait for it.
    mkdir -p "$WINEPREFIX"
    exec 9>"$WINEPREFIX/.nh-lock"
    flock 9
    if [ ! -f "$ready" ]; then
        wineboot -i >/dev/null 2>&1 || true
        # Wine hands no QT_* variable of the Unix environment to Windows
        # programs, so Qt's switch goes into the prefix's own environment:
        # without a console window Qt would write to the debugger output.
        wine reg add 'HKCU\Environment' /v QT_FORCE_STDERR_LOGGING /t REG_SZ /d 1 /f >/dev/null 2>&1
        wineserver -w || true
        touch "$ready"
    fi
    flock -u 9
    exec 9>&-
fi
exec wine "$@"
