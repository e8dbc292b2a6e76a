#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds a ThreadSanitizer tree into ${TSAN_BUILD_DIR:-build-tsan} and runs
# the tests that use threads: the settings client's hammer and observer
# tests (against the fixture library and the real store), the store's
# notification threads and concurrent binding in the loader. (The host's
# deliveries to receivers on other threads are not among them: Qt hands them
# over through its event queue, whose locking an uninstrumented Qt hides, so
# every delivery would look raced.) Size of the hammer:
# KEX_HAMMER_THREADS x KEX_HAMMER_CYCLES, by default 4 x 20000 here.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TSAN_BUILD_DIR:-$top/build-tsan}
jobs=${JOBS:-$(nproc)}
tests='^(settings\.(hammer|observers|store)|kexstore\.notify|loader\.search)$'
bash "$top/scripts/setup.sh"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNH_SANITIZE=thread -DNH_BUILD_WIDGETS=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target KexSettingsFixture vm_kex_settings32 kex-settings \
    tst_kexsettingshammer tst_kexsettingsobservers tst_kexsettingsstore tst_kexstorenotify \
    tst_delayloadsearch
export KEX_HAMMER_THREADS=${KEX_HAMMER_THREADS:-4}
export KEX_HAMMER_CYCLES=${KEX_HAMMER_CYCLES:-20000}
# Qt itself is not instrumented: its own locking (futexes) is invisible, so the
# memory it hands between threads through a posted event would look raced.
# Interceptors called from uninstrumented modules are therefore ignored; every
# access made by our instrumented code is still checked.
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 ignore_noninstrumented_modules=1 ${TSAN_OPTIONS:-}"
QT_QPA_PLATFORM=offscreen ctest --test-dir "$build" -R "$tests" --output-on-failure -j"$jobs" --timeout 1800
echo "tsan: clean"
