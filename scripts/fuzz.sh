#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the fuzz targets of fuzz/ (clang, libFuzzer, ASan+UBSan) into
# ${FUZZ_BUILD_DIR:-build-fuzz} and runs them:
#
#   bash scripts/fuzz.sh [TARGET|all] [SECONDS]
#
# TARGET is one of fuzz/CMakeLists.txt's NH_FUZZ_TARGETS (all of them by
# default, FUZZ_JOBS at once, default 6); SECONDS is each run's time (default
# 60; 0 runs the seed corpus and the regression inputs once and stops, a
# quick regression check). Each target starts from its seeds in
# fuzz/corpus/<target>/ and its named regression inputs in
# fuzz/regressions/<target>/ (each a fault found once), and keeps what it
# finds in <build>/fuzz-corpus/<target>/; crashing inputs land in
# <build>/fuzz-artifacts/<target>/. With FUZZ_MERGE=1, a run that passed
# replaces fuzz/corpus/<target>/ by the merge of it and what the run found
# (libFuzzer's -merge=1: the smallest set of inputs that covers as much); the
# regression inputs stay as they are. The last line of each run gives its
# number of executions. Exits non-zero when any target failed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$top/build-fuzz}
target=${1:-all}
seconds=${2:-60}
jobs=${JOBS:-$(nproc)}
parallel=${FUZZ_JOBS:-6}

NH_WITH_FUZZ=1 bash "$top/scripts/setup.sh"
flags="-fsanitize=fuzzer-no-link"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DNH_SANITIZE=address -DNH_BUILD_FUZZ=ON -DNH_BUILD_WIDGETS=OFF >/dev/null
targets=$(sed -n 's/^set(NH_FUZZ_TARGETS \(.*\)$/\1/p' "$top/fuzz/CMakeLists.txt")
if [ "$target" = all ]; then
    selected=$targets
else
    case " $targets " in
    *" $target "*) selected=$target ;;
    *) echo "fuzz: unknown target '$target'; one of: $targets" >&2; exit 1 ;;
    esac
fi
mkdir -p "$build/fuzz-logs"
cmake --build "$build" -j"$jobs" --target $(for t in $selected; do echo "fuzz-$t"; done) >"$build/fuzz-logs/build.log" 2>&1 ||
    { tail -n 40 "$build/fuzz-logs/build.log"; exit 1; }

export ASAN_OPTIONS="detect_leaks=1 allocator_may_return_null=0 ${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1 ${UBSAN_OPTIONS:-}"
# Files the targets write (registry stand-in file, store) go to memory.
scratch=$(mktemp -d "${FUZZ_TMPDIR:-/dev/shm}/nh-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

run() {
    local name=$1 corpus="$build/fuzz-corpus/$1" artifacts="$build/fuzz-artifacts/$1/" log="$build/fuzz-logs/$1.log"
    local files="$scratch/$1"
    mkdir -p "$corpus" "$artifacts" "$(dirname "$log")" "$files"
    local options=(-artifact_prefix="$artifacts" -print_final_stats=1 -rss_limit_mb=2560 -timeout=25)
    # The build writes the dictionaries: fuzz/dict's with the body's markers.
    [ -f "$build/fuzz/dict/$name.dict" ] && options+=(-dict="$build/fuzz/dict/$name.dict")
    local inputs=("$top/fuzz/corpus/$name")
    [ -d "$top/fuzz/regressions/$name" ] && inputs+=("$top/fuzz/regressions/$name")
    local status=0
    if [ "$seconds" = 0 ]; then
        TMPDIR=$files "$build/bin/fuzz-$name" "${options[@]}" -runs=0 "${inputs[@]}" >"$log" 2>&1 || status=$?
    else
        TMPDIR=$files "$build/bin/fuzz-$name" "${options[@]}" -max_total_time="$seconds" \
            "$corpus" "${inputs[@]}" >"$log" 2>&1 || status=$?
    fi
    if [ "$status" = 0 ] && [ "$seconds" != 0 ] && [ "${FUZZ_MERGE:-0}" = 1 ]; then
        local merged="$files/merged"
        mkdir -p "$merged"
        TMPDIR=$files "$build/bin/fuzz-$name" "${options[@]}" -merge=1 "$merged" "$top/fuzz/corpus/$name" "$corpus" \
            >>"$log" 2>&1 || status=$?
        if [ "$status" = 0 ]; then
            rm -f "$top/fuzz/corpus/$name"/*
            cp "$merged"/* "$top/fuzz/corpus/$name"/
        fi
    fi
    local runs
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
    if [ "$status" = 0 ]; then
        echo "fuzz-$name: ok, ${runs:-?} executions (log $log)"
    else
        echo "fuzz-$name: FAILED with status $status after ${runs:-?} executions (log $log, inputs in $artifacts)"
    fi
    return "$status"
}
set +e

rm -f "$build"/fuzz-logs/*.status
for name in $selected; do
    while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do
        wait -n || true
    done
    { run "$name"; echo $? >"$build/fuzz-logs/$name.status"; } &
done
wait
status=0
for name in $selected; do
    [ "$(cat "$build/fuzz-logs/$name.status" 2>/dev/null)" = 0 ] || status=1
done
exit $status
