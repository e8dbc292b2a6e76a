#!/usr/bin/env bash
# Builds a ThreadSanitizer tree into ${TSAN_BUILD_DIR:-build-tsan} and runs the
# settings client's hammer and observer tests in it. Size of the hammer:
# KEX_HAMMER_THREADS x KEX_HAMMER_CYCLES, by default 4 x 20000 here.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TSAN_BUILD_DIR:-$top/build-tsan}
jobs=${JOBS:-$(nproc)}
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNH_SANITIZE=thread -DNH_BUILD_WIDGETS=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target KexSettingsFixture tst_kexsettingshammer tst_kexsettingsobservers
export KEX_HAMMER_THREADS=${KEX_HAMMER_THREADS:-4}
export KEX_HAMMER_CYCLES=${KEX_HAMMER_CYCLES:-20000}
# Qt itself is not instrumented: its own locking (futexes) is invisible, so the
# memory it hands between threads through a posted event would look raced.
# Interceptors called from uninstrumented modules are therefore ignored; every
# access made by our instrumented code is still checked.
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 ignore_noninstrumented_modules=1 ${TSAN_OPTIONS:-}"
export QT_QPA_PLATFORM=offscreen
bin="$build/tests/settings/fixture-bin"
"$bin/tst_kexsettingshammer"
"$bin/tst_kexsettingsobservers"
echo "tsan: clean"
