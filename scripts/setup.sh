#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages of scripts/packages*.txt that are missing.
# Runs apt-get update at most once, and only when something is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

lists=("$here/packages.txt")
[ "${NH_WITH_WINDOWS:-0}" = 1 ] && lists+=("$here/packages-windows.txt")
[ "${NH_WITH_FUZZ:-0}" = 1 ] && lists+=("$here/fuzz-packages.txt")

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
if [ "$need_i386" = 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
fi
echo "setup: installing ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
