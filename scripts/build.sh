#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Configures and builds the Linux tree (Release) into ${BUILD_DIR:-build}:
# everything, or only the targets NH_BUILD_TARGETS names (blank-separated)
# and what they need. Arguments go to the configure step.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
targets=()
for target in ${NH_BUILD_TARGETS:-}; do
    targets+=(--target "$target")
done
cmake --build "$build" -j"$(nproc)" "${targets[@]}"
