#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sets everything up, builds with the benchmarks, runs each of them and prints
# its figures. The history rebuild runs twice: with TZ unset (as a desktop
# session has it) and with TZ=:/etc/localtime (as drel-host sets it); the
# change latency runs as drel-host would. Draws the rebuild plot from their
# CSV files into ${PLOT:-<build>/bench/rebuild.png}.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
bash "$top/scripts/setup.sh"
BUILD_DIR=$build bash "$top/scripts/build.sh" -DNH_BUILD_BENCH=ON
mkdir -p "$build/bench"
plot=${PLOT:-$build/bench/rebuild.png}
echo "machine: $(nproc) cores, $(uname -srm)"
status=0
run() {
    echo "== $*"
    "$@" || { echo "$1 failed" >&2; status=1; }
}
# bench-window runs on Qt's offscreen platform unless QT_QPA_PLATFORM names another.
for bench in "$build"/bin/bench-*; do
    [ -x "$bench" ] || continue
    case "$(basename "$bench")" in bench-rebuild|bench-change) continue ;; esac
    run "$bench"
done
if [ -x "$build/bin/bench-rebuild" ]; then
    run env -u TZ "$build/bin/bench-rebuild" --csv "$build/bench/rebuild-tz-unset.csv"
    run env TZ=:/etc/localtime "$build/bin/bench-rebuild" --no-debug-run --csv "$build/bench/rebuild-tz-file.csv"
fi
if [ -x "$build/bin/bench-change" ]; then
    run env TZ=:/etc/localtime "$build/bin/bench-change"
fi
if [ -x "$build/bin/plot-rebuild" ] && [ -f "$build/bench/rebuild-tz-unset.csv" ] \
    && [ -f "$build/bench/rebuild-tz-file.csv" ]; then
    before=()
    # The first measurement, before the rebuild was made faster, kept for comparison.
    [ -f "$top/docs/rebuild-before.csv" ] && before=("before the speed-ups, TZ unset=$top/docs/rebuild-before.csv")
    "$build/bin/plot-rebuild" "$plot" \
        "readFlyersHistory, TZ unset=$build/bench/rebuild-tz-unset.csv" \
        "readFlyersHistory, TZ=:/etc/localtime (drel-host)=$build/bench/rebuild-tz-file.csv" \
        "${before[@]}" 2>/dev/null \
        && echo "plot: $plot" || { echo "plot-rebuild failed" >&2; status=1; }
fi
exit $status
