#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Windows (i686, mingw-w64) libraries the project needs, from
# Debian's own source packages, and keeps them in a cache directory keyed by
# the source version and the build recipe, so that a later run on the same
# machine skips the build:
#   - Qt 5 Core and Test, shared, with the host tools (moc, rcc, qmake) that
#     Qt's CMake files name;
#   - SQLite as a static library (include/sqlite3.h, lib/libsqlite3.a), from
#     the amalgamation made out of Debian's sqlite3 source.
# Prints, on standard output, the two lines
#   NH_QT5_WIN32_PREFIX=<dir>
#   NH_SQLITE3_WIN32_PREFIX=<dir>
# which windows/toolchain-i686-w64-mingw32.cmake reads.
#
# Environment:
#   NH_WIN_CACHE   cache root (default /var/cache/nh-win32 when writable, else
#                  ${XDG_CACHE_HOME:-$HOME/.cache}/nh-win32)
#   NH_WIN_WORK    scratch directory for sources and builds, kept afterwards
#                  (default: a temporary directory, removed afterwards)
#   NH_QT_JOBS     parallel jobs of the builds (default: the number of cores)
set -euo pipefail

cross=i686-w64-mingw32
# The posix thread model of the compilers, as in the toolchain file: the
# project and Qt share one C++ runtime.
cc=$cross-gcc-posix
cxx=$cross-g++-posix
jobs=${NH_QT_JOBS:-$(nproc)}

log() { echo "build-qt-windows: $*" >&2; }

sudo=
[ "$(id -u)" -eq 0 ] || sudo=sudo

if [ -n "${NH_WIN_CACHE:-}" ]; then
    cache_root=$NH_WIN_CACHE
elif mkdir -p /var/cache/nh-win32 2>/dev/null && [ -w /var/cache/nh-win32 ]; then
    cache_root=/var/cache/nh-win32
else
    cache_root=${XDG_CACHE_HOME:-$HOME/.cache}/nh-win32
fi
mkdir -p "$cache_root"

# The source versions are those of the installed Linux packages, so that a
# cached build is found without asking apt anything.
source_version() {
    # A package installed for two architectures is listed twice.
    dpkg-query -W -f '${source:Version}\n' "$1" 2>/dev/null | head -n1 || true
}
qt_version=$(source_version libqt5core5a)
sqlite_version=$(source_version libsqlite3-0)
[ -n "$qt_version" ] || { log "libqt5core5a is not installed (run scripts/setup.sh)"; exit 1; }
[ -n "$sqlite_version" ] || { log "libsqlite3-0 is not installed (run scripts/setup.sh)"; exit 1; }
gcc_version=$($cxx -dumpfullversion)

qt_options=(
    -opensource -confirm-license
    -xplatform win32-g++ -device-option CROSS_COMPILE=$cross-
    -release -shared -strip
    -nomake examples -nomake tests
    -no-gui -no-widgets -no-dbus -no-opengl -no-icu
    -qt-pcre -qt-zlib -no-sql-sqlite -no-openssl
)
# Only the parts of qtbase that Core and Test need, and the host tools.
qt_build_targets=(sub-corelib sub-testlib sub-winmain sub-rcc)
sqlite_cflags=(-O2)

# Everything that changes the result is part of the key; bump the recipe
# number when the steps below change.
hash_of() { printf '%s\n' "$@" | sha256sum | cut -c1-12; }
qt_key=$qt_version-$(hash_of recipe=1 "$cxx $gcc_version" "${qt_options[@]}" "${qt_build_targets[@]}")
sqlite_key=$sqlite_version-$(hash_of recipe=1 "$cc $gcc_version" "${sqlite_cflags[@]}")
qt_prefix=$cache_root/qt5-$qt_key
sqlite_prefix=$cache_root/sqlite3-$sqlite_key

report() {
    echo "NH_QT5_WIN32_PREFIX=$qt_prefix"
    echo "NH_SQLITE3_WIN32_PREFIX=$sqlite_prefix"
}
if [ -f "$qt_prefix/.complete" ] && [ -f "$sqlite_prefix/.complete" ]; then
    report
    exit 0
fi

# One build at a time per cache; a second run waits and then finds the result.
exec 8>"$cache_root/.lock"
flock 8

ensure_source_entries() {
    if apt-cache showsrc qtbase-opensource-src 2>/dev/null | grep '^Package:' >/dev/null; then
        return
    fi
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        # The same archives as the binary entries, for sources.
        sed -n '/^Types:/!p; /^Types:/s/.*/Types: deb-src/p' /etc/apt/sources.list.d/debian.sources \
            | $sudo tee /etc/apt/sources.list.d/nh-debian-src.sources >/dev/null
    elif [ -f /etc/apt/sources.list ]; then
        sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list \
            | $sudo tee /etc/apt/sources.list.d/nh-debian-src.list >/dev/null
    fi
    log "enabled Debian source entries; updating the package lists"
    $sudo apt-get update -qq
}

# Fetches source package $1 at version $2 (or the archive's version when that
# one is gone) into the current directory; prints the unpacked directory.
fetch_source() {
    local package=$1 version=$2 dir
    apt-get source -qq "$package=$version" >/dev/null 2>&1 || apt-get source -qq "$package" >/dev/null 2>&1
    dir=$(find . -maxdepth 1 -mindepth 1 -type d | head -n1)
    [ -n "$dir" ] || { log "apt-get source $package gave no source tree"; exit 1; }
    (cd "$dir" && pwd)
}

# Runs a step with its output in a log file, showing the log's end on failure.
run_logged() {
    local logfile=$1
    shift
    "$@" >"$logfile" 2>&1 || { tail -n 40 "$logfile" >&2; log "failed: $* (log: $logfile)"; exit 1; }
}

work=
cleanup() { if [ -n "$work" ] && [ -z "${NH_WIN_WORK:-}" ]; then rm -rf "$work"; fi; }
trap cleanup EXIT
if [ -n "${NH_WIN_WORK:-}" ]; then
    work=$NH_WIN_WORK
    mkdir -p "$work"
else
    work=$(mktemp -d "${TMPDIR:-/tmp}/nh-win32.XXXXXX")
fi
ensure_source_entries

if [ ! -f "$qt_prefix/.complete" ]; then
    start=$(date +%s)
    rm -rf "$work/qt" "$qt_prefix"
    mkdir -p "$work/qt/source" "$work/qt/build" "$work/qt/bin"
    log "fetching qtbase-opensource-src $qt_version"
    src=$(cd "$work/qt/source" && fetch_source qtbase-opensource-src "$qt_version")
    # The mkspec names the compilers by prefix only; the posix variants are
    # the ones found first on this PATH.
    for tool in gcc g++; do
        ln -sf "$(command -v "$cross-$tool-posix")" "$work/qt/bin/$cross-$tool"
    done
    export PATH="$work/qt/bin:$PATH"
    # configure builds qmake with make; let that use every job too.
    export MAKEFLAGS=-j$jobs
    cd "$work/qt/build"
    log "configuring Qt for $qt_prefix"
    run_logged "$work/qt/configure.log" "$src/configure" -prefix "$qt_prefix" "${qt_options[@]}"
    log "building Qt Core and Test with -j$jobs ($(( $(date +%s) - start )) s so far)"
    run_logged "$work/qt/qmake-src.log" make sub-src-qmake_all
    run_logged "$work/qt/build.log" make -C src "${qt_build_targets[@]}"
    unset MAKEFLAGS
    log "installing Qt ($(( $(date +%s) - start )) s so far)"
    run_logged "$work/qt/install.log" make -C src \
        sub-corelib-install_subtargets sub-testlib-install_subtargets sub-winmain-install_subtargets
    run_logged "$work/qt/install-tools.log" make -C src/tools/moc install
    run_logged "$work/qt/install-tools.log" make -C src/tools/rcc install
    run_logged "$work/qt/install-qmake.log" make sub-qmake-qmake-aux-pro-install_subtargets install_mkspecs
    touch "$qt_prefix/.complete"
    log "Qt built and installed in $(( $(date +%s) - start )) s"
fi

if [ ! -f "$sqlite_prefix/.complete" ]; then
    start=$(date +%s)
    rm -rf "$work/sqlite" "$sqlite_prefix"
    mkdir -p "$work/sqlite/source" "$work/sqlite/build" "$sqlite_prefix/include" "$sqlite_prefix/lib"
    log "fetching sqlite3 $sqlite_version"
    src=$(cd "$work/sqlite/source" && fetch_source sqlite3 "$sqlite_version")
    cd "$work/sqlite/build"
    # The amalgamation is generated by host tools (a C compiler and tclsh);
    # only its compilation is for Windows.
    run_logged "$work/sqlite/configure.log" "$src/configure" --disable-tcl
    run_logged "$work/sqlite/amalgamation.log" make sqlite3.c
    run_logged "$work/sqlite/compile.log" "$cc" "${sqlite_cflags[@]}" -c sqlite3.c -o sqlite3.o
    run_logged "$work/sqlite/archive.log" "$cross-ar" rcs "$sqlite_prefix/lib/libsqlite3.a" sqlite3.o
    cp sqlite3.h sqlite3ext.h "$sqlite_prefix/include/"
    touch "$sqlite_prefix/.complete"
    log "SQLite built in $(( $(date +%s) - start )) s"
fi

report
