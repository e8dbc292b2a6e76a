#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages as a distribution does, from debian/ with
# dpkg-buildpackage (-us -uc -b: unsigned, binary only; further arguments go
# to it, e.g. -Pnocheck), in a copy of the source tree of its own: the
# files of the working tree that git knows or would add (without build
# trees), in ${PACKAGE_BUILD_DIR:-build-package}/drel-notifications-history.
# Prints the paths of the packages (the runtime, -dev and -dbgsym packages,
# beside the .changes file in that folder). The build runs the test suite
# (DEB_BUILD_OPTIONS=nocheck skips it) with ${NH_JOBS:-number of cores} jobs.
# The packages are the same bytes whatever the builder's umask, folder, time
# zone, locale and job count (tests/packaging/reproducible.sh); a folder
# with a blank in its path is refused (debian/rules says why).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=${PACKAGE_BUILD_DIR:-$top/build-package}
source=$out/drel-notifications-history
rm -rf "$source"
mkdir -p "$source"
out=$(cd "$out" && pwd)
if git -C "$top" rev-parse --git-dir >/dev/null 2>&1; then
    (cd "$top" && git ls-files -z --cached --others --exclude-standard \
        | tar --null --ignore-failed-read -T - -cf - 2>/dev/null) | tar -C "$source" -xf -
else
    tar -C "$top" --exclude='./build*' --exclude='./obj-*' -cf - . | tar -C "$source" -xf -
fi
rm -f "$out"/drel-notifications-history*.deb "$out"/drel-notifications-history_*.changes "$out"/drel-notifications-history_*.buildinfo
export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:+$DEB_BUILD_OPTIONS }parallel=${NH_JOBS:-$(nproc)}"
(cd "$source" && dpkg-buildpackage -us -uc -b "$@") >"$out/build.log" 2>&1 \
    || { tail -30 "$out/build.log" >&2; echo "package: dpkg-buildpackage failed (all of it in $out/build.log)" >&2; exit 1; }
ls "$out"/*.deb "$out"/*.changes
