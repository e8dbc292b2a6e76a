#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# lintian-check.sh DEB|CHANGES...: runs lintian --pedantic on the packages; fails on
# any error or warning (an override in debian/<package>.lintian-overrides would say why
# it is one) and prints the rest: info, pedantic, experimental and
# overridden tags.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 DEB|CHANGES..." >&2; exit 2; }
log=$(mktemp)
trap 'rm -f "$log"' EXIT
lintian --pedantic --display-info --display-experimental --show-overrides --fail-on none "$@" >"$log" 2>&1 \
    || { echo "lintian-check: lintian failed: $(cat "$log")" >&2; exit 1; }
grep -E '^[IPXO]: ' "$log" | sed 's/^/lintian-check: /' || true
if grep -E '^[EW]: ' "$log" >&2; then
    echo "lintian-check: lintian reports errors or warnings" >&2
    exit 1
fi
