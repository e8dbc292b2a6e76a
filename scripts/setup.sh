#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages of scripts/packages*.txt that are missing
# (with NH_WITH_WINDOWS=1, NH_WITH_FUZZ=1 and NH_WITH_PACKAGING=1 also those
# of packages-windows.txt, fuzz-packages.txt and packaging-packages.txt).
# Runs apt-get update at most once, and only when something is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

lists=("$here/packages.txt")
[ "${NH_WITH_WINDOWS:-0}" = 1 ] && lists+=("$here/packages-windows.txt")
[ "${NH_WITH_FUZZ:-0}" = 1 ] && lists+=("$here/fuzz-packages.txt")
[ "${NH_WITH_PACKAGING:-0}" = 1 ] && lists+=("$here/packaging-packages.txt")

need_i386=0
missing=()
for list in "${lists[@]}"; do
    [ -f "$list" ] || continue
    while read -r pkg; do
        case "$pkg" in ''|'#'*) continue ;; esac
        case "$pkg" in *:i386) need_i386=1 ;; esac
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
    done < "$list"
done

[ ${#missing[@]} -eq 0 ] && exit 0

sudo=
[ "$(id -u)" -eq 0 ] || sudo=sudo

# Another package manager (apt, dpkg, unattended-upgrades) may hold the lock:
# wait for it, up to NH_APT_LOCK_WAIT seconds in all, then say so.
lock_wait=${NH_APT_LOCK_WAIT:-300}
deadline=$((SECONDS + lock_wait))
waiting_said=
apt_get()
{
    local log status
    log=$(mktemp)
    while true; do
        status=0
        local left=$((deadline - SECONDS))
        ((left > 0)) || left=0
        DEBIAN_FRONTEND=noninteractive $sudo apt-get -o "DPkg::Lock::Timeout=$left" "$@" 2>"$log" || status=$?
        if [ "$status" -eq 0 ] || ! grep -qE 'Could not get lock|Unable to (acquire|lock)' "$log"; then
            cat "$log" >&2
            rm -f "$log"
            return "$status"
        fi
        if ((SECONDS >= deadline)); then
            cat "$log" >&2
            rm -f "$log"
            echo "setup: another package manager has held its lock for more than $lock_wait s;" \
                "run scripts/setup.sh again once it is done (or set NH_APT_LOCK_WAIT to wait longer)" >&2
            return 1
        fi
        [ -n "$waiting_said" ] || echo "setup: waiting up to $lock_wait s for another package manager to finish" >&2
        waiting_said=1
        sleep 5
    done
}

if [ "$need_i386" = 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
fi
echo "setup: installing ${missing[*]}"
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
