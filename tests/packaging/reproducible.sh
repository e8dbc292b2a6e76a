#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages twice with scripts/package.sh (dpkg-buildpackage,
# without the test suite: nocheck), from two copies of the source tree
# that differ in all the builder may vary, and compares every package byte
# for byte:
#   first copy:  $work/a, umask 022, TZ=UTC, LC_ALL=C.UTF-8, 6 jobs;
#   second copy: $work/a-much-longer-folder-name/b, umask 002 (its files
#                664 and folders 775), TZ=Pacific/Kiritimati (UTC+14),
#                LC_ALL=POSIX, 2 jobs, its files a minute older.
# On a difference it names the members and files that differ. Both builds
# take one SOURCE_DATE_EPOCH far from today's, which the packages' member
# times and the manual pages' dates must show; every folder in the packages
# is 0755. A third copy in a folder whose path holds a blank is refused,
# with a message naming the blank. Then lintian checks the first build's
# .changes (hardened, stripped, with the -dbgsym package).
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
# the changes not yet committed), without build trees or ignored files, as a
# clone under the caller's umask makes them (0666 or 0777 less the umask).
copy() {
    mkdir -p "$2"
    if git -C "$source" rev-parse --git-dir >/dev/null 2>&1; then
        (cd "$source" && git ls-files -z --cached --others --exclude-standard \
            | tar --null --ignore-failed-read --mode=a+w -T - -cf - 2>/dev/null) | tar -C "$2" -xf - --touch --no-same-permissions
    else
        tar -C "$source" --exclude="./build*" --mode=a+w -cf - . | tar -C "$2" -xf - --touch --no-same-permissions
    fi
    find "$2" -exec touch -d "@$1" {} +
}
export SOURCE_DATE_EPOCH=1000000000 # 2001-09-09 01:46:40 UTC
export DEB_BUILD_OPTIONS=nocheck
# build SOURCE_COPY: the packages into SOURCE_COPY/build-package.
build() {
    PACKAGE_BUILD_DIR=$1/build-package bash "$1/scripts/package.sh" >"$1.log" 2>&1 \
        || fail "package.sh in $1 failed: $(tail -20 "$1.log")"
}
now=$(date +%s)
a=$work/a b=$work/a-much-longer-folder-name/b
(umask 022 && copy "$now" "$a" && TZ=UTC LC_ALL=C.UTF-8 NH_JOBS=6 build "$a")
(umask 002 && copy "$((now - 60))" "$b" && TZ=Pacific/Kiritimati LC_ALL=POSIX NH_JOBS=2 build "$b")
[ "$(stat -c %a "$b/README.md")" = 664 ] || fail "the second copy's files are not 664: umask 002 did not hold"

blank="$work/with blank/c"
copy "$now" "$blank"
if PACKAGE_BUILD_DIR=$blank/build-package bash "$blank/scripts/package.sh" >"$work/blank.log" 2>&1; then
    fail "a build in \"$blank\" was not refused"
fi
grep -qF "the build folder \"$blank/build-package/drel-notifications-history\" has a blank in its path" "$work/blank.log" \
    || fail "the refusal in a folder with a blank does not name it: $(tail -5 "$work/blank.log")"
echo "reproducible: a build in a folder with a blank is refused, naming it"

names() { (cd "$1/build-package" && ls -- *.deb); }
[ "$(names "$a")" = "$(names "$b")" ] || fail "different packages: $(names "$a") / $(names "$b")"
[ "$(names "$a" | wc -l)" -eq 3 ] || fail "not the runtime, -dev and -dbgsym packages: $(names "$a")"
status=0
for deb in $(names "$a"); do
    one=$a/build-package/$deb two=$b/build-package/$deb
    if cmp -s "$one" "$two"; then
        echo "reproducible: $deb is the same in both builds ($(sha256sum <"$one" | cut -c1-16))"
        continue
    fi
    status=1
    echo "reproducible: $deb differs" >&2
    diff <(dpkg-deb -c "$one") <(dpkg-deb -c "$two") >&2 || true
    mkdir -p "$work/x/a" "$work/x/b"
    dpkg-deb -R "$one" "$work/x/a/$deb" && dpkg-deb -R "$two" "$work/x/b/$deb"
    (cd "$work/x/a/$deb" && find . -type f | sort) | while read -r file; do
        cmp -s "$work/x/a/$deb/$file" "$work/x/b/$deb/$file" || echo "reproducible:   $file differs" >&2
    done
done
[ "$status" -eq 0 ] || exit 1

for deb in "$a/build-package"/*.deb; do
    times=$(dpkg-deb --fsys-tarfile "$deb" | tar -tv --full-time | awk '{ print $4 " " $5 }' | sort -u)
    [ "$times" = "2001-09-09 01:46:40" ] || fail "$(basename "$deb") holds other file times: $times"
    modes=$(dpkg-deb -c "$deb" | awk '$1 ~ /^d/ && $1 != "drwxr-xr-x" { print $1 " " $6 }')
    [ -z "$modes" ] || fail "$(basename "$deb") holds folders of other modes than 0755: $modes"
done
echo "reproducible: every folder in the packages is 0755, every file time SOURCE_DATE_EPOCH's"
mkdir -p "$work/x/runtime"
dpkg-deb -x "$a/build-package"/drel-notifications-history_*.deb "$work/x/runtime"
for page in "$work/x/runtime"/usr/share/man/man1/*.1.gz; do
    zcat "$page" | grep -q '^\.TH .* "September 2001" ' || fail "$(basename "$page") is not dated September 2001: $(zcat "$page" | grep '^\.TH')"
done
bash "$(dirname "$0")/lintian-check.sh" "$a/build-package"/*.changes
