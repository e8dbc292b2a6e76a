#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds an AddressSanitizer + UndefinedBehaviorSanitizer tree into
# ${ASAN_BUILD_DIR:-build-asan} and runs the whole test suite in it. Any
# sanitizer report fails the test that caused it: UBSan stops at its first
# finding (-fno-sanitize-recover), ASan and LeakSanitizer end the process
# with a non-zero status.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ASAN_BUILD_DIR:-$top/build-asan}
jobs=${JOBS:-$(nproc)}
bash "$top/scripts/setup.sh"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNH_SANITIZE=address >/dev/null
cmake --build "$build" -j"$jobs"
# What Qt leaves at exit is suppressed; tests that set LSAN_OPTIONS of their
# own name the same file.
export LSAN_OPTIONS="suppressions=$top/tests/support/qt.lsan.supp:print_suppressions=0 ${LSAN_OPTIONS:-}"
export ASAN_OPTIONS="detect_leaks=1 abort_on_error=0 strict_string_checks=1 detect_stack_use_after_return=1 check_initialization_order=1 ${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1 ${UBSAN_OPTIONS:-}"
QT_QPA_PLATFORM=offscreen ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 600 "$@"
echo "asan: clean"
