#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages as a distribution would, in a tree of its own
# (${PACKAGE_BUILD_DIR:-build-package}; scripts/build.sh's build/ stays as it
# is), and prints their paths (<tree>/packages/*.deb):
# - configured for /usr, without the tests, with the hardening flags of
#   dpkg-buildflags (hardening=+all: fortify, stack protector, relro, bindnow)
#   and no debug symbols; stripped as dh_strip does (packaging/strip.sh);
# - reproducible: SOURCE_DATE_EPOCH (unless set) is the time of the latest
#   entry of packaging/changelog, which help2man, rcc and CPack take for
#   every date and file time; the source and build folders are mapped to "."
#   in whatever the compiler writes, and run paths are relative, so that two
#   builds of one commit in any two folders give the same bytes (folders
#   without blanks in their paths, which the path maps cannot hold).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${PACKAGE_BUILD_DIR:-$top/build-package}
mkdir -p "$build"
build=$(cd "$build" && pwd)
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(dpkg-parsechangelog -l "$top/packaging/changelog" -S Timestamp)}
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# dpkg-buildflags' flags less -g; its own prefix map names the folder it runs in.
flags() {
    dpkg-buildflags --get "$1" | tr ' ' '\n' | grep -v -e '^-g$' -e '^-ffile-prefix-map=' | tr '\n' ' '
}
# No compiler ident (.comment) in the objects of the static library either.
maps="-ffile-prefix-map=$top=. -ffile-prefix-map=$build=. -fno-ident"

cppflags=$(flags CPPFLAGS)
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF \
    -DCMAKE_C_FLAGS="$(flags CFLAGS) $cppflags $maps" -DCMAKE_CXX_FLAGS="$(flags CXXFLAGS) $cppflags $maps" \
    -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" -DCMAKE_SHARED_LINKER_FLAGS="$(flags LDFLAGS)" \
    -DCMAKE_MODULE_LINKER_FLAGS="$(flags LDFLAGS)" -DCMAKE_BUILD_RPATH_USE_ORIGIN=ON \
    -DCMAKE_STRIP="$top/packaging/strip.sh" "$@" >/dev/null
cmake --build "$build" -j"${NH_JOBS:-$(nproc)}" >/dev/null
rm -rf "$build/packages"
cpack -G DEB --config "$build/CPackConfig.cmake" >/dev/null
ls "$build"/packages/*.deb
