#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The window started many times under load, each time on an X server of its
# own as xvfb-run starts it: the server resets when its last client leaves,
# which a connection made and closed before Qt's own would cause (Qt's
# connection then fails). Every start must show the window and save its
# picture: status 0, never an abort, never status 5.
#   window-launches.sh DREL_HOST PLUGIN [LAUNCHES] [WORKERS]
# LAUNCHES (NH_WINDOW_LAUNCHES, 100) spread over WORKERS parallel workers
# (nproc), with as many busy loops beside them. On demand (NH_RUN_ONDEMAND=1),
# else exits 77 (skipped). Prints the count of each status.
set -euo pipefail
if [ "${NH_RUN_ONDEMAND:-}" != 1 ]; then
    echo "window-launches: skipped (NH_RUN_ONDEMAND=1 runs it)" >&2
    exit 77
fi
host=$1 plugin=$2
launches=${3:-${NH_WINDOW_LAUNCHES:-100}}
workers=${4:-$(nproc)}
work=$(mktemp -d)
busy=()
cleanup() {
    [ ${#busy[@]} -eq 0 ] || kill "${busy[@]}" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq "$workers"); do
    (while :; do :; done) &
    busy+=($!)
done

# Display numbers of this run alone: xvfb-run -a picks one by a racy look at
# the lock files, which parallel workers would share.
base=$(( 20000 + ($$ % 400) * 100 ))
worker() {
    local w=$1 i
    for ((i = w; i < launches; i += workers)); do
        local status=0
        xvfb-run -n $((base + i)) -s "-screen 0 1024x768x24" \
            env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY QT_LOGGING_RULES='*.debug=false' XDG_RUNTIME_DIR="$work" \
            "$host" --plugin "$plugin" --screenshot "$work/$i.png" \
            </dev/null >/dev/null 2>"$work/$i.err" || status=$?
        echo "$status" >"$work/$i.status"
    done
}
pids=()
for ((w = 0; w < workers; w++)); do
    worker "$w" &
    pids+=($!)
done
wait "${pids[@]}"

failed=0
for ((i = 0; i < launches; i++)); do
    status=$(cat "$work/$i.status" 2>/dev/null || echo missing)
    if [ "$status" != 0 ]; then
        failed=$((failed + 1))
        echo "launch $i: status $status: $(head -c 300 "$work/$i.err")" >&2
    fi
done
echo "window-launches: $launches launches, $workers workers, nproc $(nproc), load $(cut -d' ' -f1-3 /proc/loadavg):" \
    "$((launches - failed)) shown, $failed failed"
[ "$failed" -eq 0 ]
