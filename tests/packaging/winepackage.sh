# SPDX-License-Identifier: MIT
# Sourced by the tests of the Windows packages (zip-run.sh, installer-run.sh),
# after their fail(): a temporary folder $work with a fresh Wine prefix of
# its own, both removed at exit; cpack_package GENERATOR makes that package
# of the build tree into $work/out; windows_path turns a Unix path into the
# one the programs see through Wine's drive Z:.
#   needs: cpack, build (the Windows build tree)
work=$(mktemp -d)
export WINEPREFIX=$work/wine
cleanup() {
    wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
unset WINEPATH

cpack_package() {
    "$cpack" -G "$1" --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 \
        || fail "cpack -G $1 failed: $(cat "$work/cpack.log")"
}
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
