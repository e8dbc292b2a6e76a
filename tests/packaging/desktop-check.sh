#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the history window's desktop files as a desktop and a software
# centre read them: desktop-file-validate and appstreamcli validate
# --pedantic (without the network) find nothing to say; the entry runs
# PROGRAM with options it knows; the AppStream id and launchable are the
# entry's; the entry's icon is in the hicolor folder ICONS as an SVG and as
# PNGs whose sizes are those their folders name.
#
#   desktop-check.sh DESKTOP_FILE METAINFO_FILE ICONS PROGRAM
set -euo pipefail
[ $# -eq 4 ] || { echo "usage: $0 DESKTOP_FILE METAINFO_FILE ICONS PROGRAM" >&2; exit 2; }
desktop=$1 metainfo=$2 icons=$3 program=$4

fail() { echo "desktop-check: $*" >&2; exit 1; }

said=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate failed: $said"
[ -z "$said" ] || fail "desktop-file-validate: $said"
said=$(appstreamcli validate --pedantic --no-net --no-color "$metainfo" 2>&1) || fail "appstreamcli failed: $said"
[ "$said" = "✔ Validation was successful." ] || fail "appstreamcli: $said"

key() { sed -n "s/^$1=//p" "$desktop"; }
read -r -a exec <<<"$(key Exec)"
[ "${exec[0]}" = "$(basename "$program")" ] || fail "Exec runs ${exec[0]}, not $(basename "$program")"
help=$("$program" --help)
for option in "${exec[@]:1}"; do
    grep -qE "^ +(-[[:alnum:]], )?$option( |$)" <<<"$help" || fail "$(basename "$program") --help lists no $option"
done

id=$(basename "$desktop" .desktop)
grep -qxF "  <id>$id</id>" "$metainfo" || fail "the AppStream id is not $id"
grep -qF "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || fail "the AppStream file launches no $id.desktop"

icon=$(key Icon)
[ -s "$icons/scalable/apps/$icon.svg" ] || fail "no $icons/scalable/apps/$icon.svg"
grep -q '^<svg ' "$icons/scalable/apps/$icon.svg" || fail "$icon.svg is no SVG"
count=0
for png in "$icons"/*x*/apps/"$icon.png"; do
    size=$(basename "$(dirname "$(dirname "$png")")")
    file -b "$png" | grep -qF "PNG image data, ${size/x/ x }," || fail "$png is not a $size PNG: $(file -b "$png")"
    count=$((count + 1))
done
[ "$count" -ge 4 ] || fail "only $count PNG sizes of $icon"
echo "desktop-check: $id.desktop, its AppStream file and $count PNG sizes and the SVG of $icon are sound"
