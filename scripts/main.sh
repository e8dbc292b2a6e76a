#!/usr/bin/env bash
# Sets everything up, builds, and runs the host with the history plugin.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh"
bash "$top/scripts/build.sh"
build=${BUILD_DIR:-$top/build}
exec "$build/bin/drel-host" --print "@NotificationsHistory:flyers" "$@"
