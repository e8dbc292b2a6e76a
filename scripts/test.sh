#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sets everything up, builds, and runs the whole test suite: the Linux build,
# then the whole system built for 32-bit Windows, its suite under Wine.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
NH_WITH_WINDOWS=1 bash "$top/scripts/setup.sh"
bash "$top/scripts/build.sh"
build=${BUILD_DIR:-$top/build}
QT_QPA_PLATFORM=offscreen ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 300
bash "$top/scripts/test-windows.sh"
