#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages twice with scripts/package.sh, from two copies of
# the source tree in folders of different names and lengths, made a minute of
# file times apart (without blanks: the compiler's path maps cannot hold them), and compares the packages byte for byte. On a difference
# it names the members and files that differ. Both builds take one
# SOURCE_DATE_EPOCH far from today's, which the packages' member times and the
# manual pages' dates must show. Then lintian checks the packages as built
# there (hardened and stripped).
# Takes two builds of the packaged programs: on demand (label "ondemand",
# NH_RUN_ONDEMAND=1), else exits 77 (skipped).
#
#   reproducible.sh SOURCE_DIR
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 SOURCE_DIR" >&2; exit 2; }
source=$1

fail() { echo "reproducible: $*" >&2; exit 1; }

if [ "${NH_RUN_ONDEMAND:-}" != 1 ]; then
    echo "reproducible: skipped (NH_RUN_ONDEMAND=1 runs it)" >&2
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The source files as they are in the working tree (a commit's checkout with
# the changes not yet committed), without build trees or ignored files.
copy() {
    mkdir -p "$2"
    if git -C "$source" rev-parse --git-dir >/dev/null 2>&1; then
        (cd "$source" && git ls-files -z --cached --others --exclude-standard \
            | tar --null --ignore-failed-read -T - -cf - 2>/dev/null) | tar -C "$2" -xf - --touch
    else
        tar -C "$source" --exclude='./build*' -cf - . | tar -C "$2" -xf - --touch
    fi
    find "$2" -exec touch -d "@$1" {} +
}
now=$(date +%s)
copy "$now" "$work/a"
copy "$((now - 60))" "$work/a-much-longer-folder-name/b"

export SOURCE_DATE_EPOCH=1000000000 # 2001-09-09 01:46:40 UTC
build() {
    PACKAGE_BUILD_DIR=$2 bash "$1/scripts/package.sh" >"$2.log" 2>&1 || fail "package.sh in $1 failed: $(tail -20 "$2.log")"
}
build "$work/a" "$work/a-build"
build "$work/a-much-longer-folder-name/b" "$work/b-build"

names() { (cd "$1/packages" && ls -- *.deb); }
[ "$(names "$work/a-build")" = "$(names "$work/b-build")" ] || fail "different packages: $(names "$work/a-build") / $(names "$work/b-build")"
[ "$(names "$work/a-build" | wc -l)" -eq 2 ] || fail "not two packages: $(names "$work/a-build")"
status=0
for deb in $(names "$work/a-build"); do
    a=$work/a-build/packages/$deb b=$work/b-build/packages/$deb
    if cmp -s "$a" "$b"; then
        echo "reproducible: $deb is the same in both builds ($(sha256sum <"$a" | cut -c1-16))"
        continue
    fi
    status=1
    echo "reproducible: $deb differs" >&2
    diff <(dpkg-deb -c "$a") <(dpkg-deb -c "$b") >&2 || true
    mkdir -p "$work/x/a" "$work/x/b"
    dpkg-deb -R "$a" "$work/x/a/$deb" && dpkg-deb -R "$b" "$work/x/b/$deb"
    (cd "$work/x/a/$deb" && find . -type f | sort) | while read -r file; do
        cmp -s "$work/x/a/$deb/$file" "$work/x/b/$deb/$file" || echo "reproducible:   $file differs" >&2
    done
done
[ "$status" -eq 0 ] || exit 1

for deb in "$work/a-build/packages"/*.deb; do
    times=$(dpkg-deb --fsys-tarfile "$deb" | tar -tv --full-time | awk '{ print $4 " " $5 }' | sort -u)
    [ "$times" = "2001-09-09 01:46:40" ] || fail "$(basename "$deb") holds other file times: $times"
done
mkdir -p "$work/x/runtime"
dpkg-deb -x "$work/a-build/packages"/drel-notifications-history_*.deb "$work/x/runtime"
for page in "$work/x/runtime"/usr/share/man/man1/*.1.gz; do
    zcat "$page" | grep -q '^\.TH .* "September 2001" ' || fail "$(basename "$page") is not dated September 2001: $(zcat "$page" | grep '^\.TH')"
done
bash "$(dirname "$0")/lintian-check.sh" "$work/a-build/packages"/*.deb
