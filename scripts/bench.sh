#!/usr/bin/env bash
# Sets everything up, builds with the benchmarks, runs each of them and prints its figures.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
bash "$top/scripts/setup.sh"
BUILD_DIR=$build bash "$top/scripts/build.sh" -DNH_BUILD_BENCH=ON
status=0
for bench in "$build"/bin/bench-*; do
    [ -x "$bench" ] || continue
    echo "== $(basename "$bench")"
    "$bench" || { echo "$(basename "$bench") failed" >&2; status=1; }
done
exit $status
