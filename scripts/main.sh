#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The main job: sets everything up, builds, makes sure the settings store
# exists (filled with the sample flyers when this run creates it; a store that
# exists keeps what it holds, also an emptied history), then runs the host
# with the history plugin and shows the history:
#   without a display, the published "@NotificationsHistory:flyers" as a JSON
#   object keyed by the variable's name, on one line of standard output (again
#   on every change with --watch);
#   with a display, the notifications history window (and when that display
#   cannot be reached, the JSON as without one).
# Other arguments go to drel-host; setting up and building write to standard
# error. The store is the one named by KEX_SETTINGS_STORE, else the default
# one ($XDG_DATA_HOME/kex/settings.db, created here when missing).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh" >&2
# Only what runs here (the programs, the plugin, the store library); the test
# suite is built by scripts/test.sh.
NH_BUILD_TARGETS="drel-host kex-settings NotificationsHistoryPlugin vm_kex_settings32" bash "$top/scripts/build.sh" >&2
build=${BUILD_DIR:-$top/build}
tool=$build/bin/kex-settings
host=$build/bin/drel-host

# The store's file as the settings library names it.
if [ -n "${KEX_SETTINGS_STORE:-}" ]; then
    store=$KEX_SETTINGS_STORE
elif [[ "${XDG_DATA_HOME:-}" == /* ]]; then # a relative one counts for nothing
    store=$XDG_DATA_HOME/kex/settings.db
else
    store=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}/.local/share/kex/settings.db
fi
if [ ! -e "$store" ]; then
    # Listing opens a session, which creates the store.
    "$tool" list NQ_Historical >/dev/null
    echo "main: created the settings store $store; adding the sample flyers" >&2
    "$tool" import "$top/samples/sample-flyers.json" >&2
fi

visible='@NotificationsHistory:visible=true'
if [ -n "${DISPLAY:-}" ]; then
    status=0
    "$host" --set "$visible" --dialog "$@" || status=$?
    # 5: no window, here a display that cannot be reached (drel-host said so at once).
    [ "$status" -eq 5 ] || exit "$status"
    echo "main: no window; printing the history instead" >&2
fi
exec "$host" --set "$visible" --print '@NotificationsHistory:flyers' "$@"
