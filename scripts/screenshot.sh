#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Takes the picture of the notifications history window for the README:
#   bash scripts/screenshot.sh [OUTPUT.png] [drel-host arguments...]
# (default output docs/screenshot.png). Sets up and builds like main.sh, then
# runs the host with the plugin and its window on a virtual X server
# (xvfb-run); drel-host --screenshot saves the window once the plugin has
# published the history, and exits. The window shows the store's history, so
# run scripts/main.sh once before, which fills an empty store with the sample
# history. Extra arguments go to drel-host, e.g. a hand-made list:
#   --set '@NotificationsHistory:flyers=[["2024-05-01T10:00:00Z",{"value":"Hi","icon":":/status/status-ok-8.png"}]]'
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$top/docs/screenshot.png}
[ $# -gt 0 ] && shift
bash "$top/scripts/setup.sh"
bash "$top/scripts/build.sh"
build=${BUILD_DIR:-$top/build}
mkdir -p "$(dirname "$out")"
out=$(cd "$(dirname "$out")" && pwd)/$(basename "$out")
# The window is drawn by Qt itself; the server only needs to exist. Times
# follow the locale; without one (C, POSIX) the picture uses en_GB's.
case "${LC_ALL:-${LC_TIME:-${LANG:-C}}}" in C|C.*|POSIX) locale=(env LC_ALL=en_GB.UTF-8) ;; *) locale=() ;; esac
"${locale[@]}" xvfb-run -a -s "-screen 0 1280x800x24 -dpi 96" \
    "$build/bin/drel-host" --screenshot "$out" "$@"
echo "screenshot: $out"
