#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# setup-lock.sh SETUP: scripts/setup.sh with a package manager's lock held by
# another process, through stand-ins for dpkg-query, sudo and apt-get on PATH
# (nothing is installed): apt-get is asked to wait for the lock, and once the
# wait is over the run fails with a line that says what to do.
set -euo pipefail
setup=$1
fail() { echo "setup-lock: $*" >&2; exit 1; }

bin=$(mktemp -d)
trap 'rm -rf "$bin"' EXIT
# Every package missing; sudo runs its command; apt-get finds the lock taken.
printf '#!/bin/sh\nexit 1\n' >"$bin/dpkg-query"
printf '#!/bin/sh\nexec "$@"\n' >"$bin/sudo"
cat >"$bin/apt-get" <<'APT'
#!/bin/sh
echo "$*" >>"$APT_CALLS"
echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)" >&2
exit 100
APT
chmod +x "$bin"/*
export APT_CALLS=$bin/calls

status=0
err=$(PATH="$bin:$PATH" NH_APT_LOCK_WAIT=0 bash "$setup" 2>&1 >/dev/null) || status=$?
[ "$status" -eq 1 ] || fail "exited with $status: $err"
expected="setup: another package manager has held its lock for more than 0 s; run scripts/setup.sh again once it is done (or set NH_APT_LOCK_WAIT to wait longer)"
grep -qxF "$expected" <<<"$err" || fail "no line '$expected' in: $err"
grep -qF "Could not get lock" <<<"$err" || fail "apt-get's own line is not shown: $err"
[ "$(cat "$APT_CALLS")" = "-o DPkg::Lock::Timeout=0 update -qq" ] || fail "apt-get ran as: $(cat "$APT_CALLS")"
echo "setup-lock: a held lock is waited for, then reported"
