#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the run paths (RUNPATH and RPATH) of every ELF program and shared
# library under the given folders: each entry is an absolute path or begins
# with $ORIGIN. The dynamic loader reads an empty entry as the working folder
# and a relative one against it, so that a library placed where a program
# runs would be loaded. CMake's own files (CMakeFiles: objects, the
# compilers' probes) are no programs of the build and are left out.
# Prints each fault and exits 1; exits 1 too when it finds no ELF file at all.
#
#   checkrunpaths.sh FOLDER...
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 FOLDER..." >&2; exit 2; }

faults=0 checked=0
while IFS= read -r -d '' file; do
    [ "$(LC_ALL=C head -c 4 "$file" 2>/dev/null | tr -d '\0')" = $'\x7fELF' ] || continue
    dynamic=$(LC_ALL=C readelf -d -W "$file" 2>/dev/null) || continue
    checked=$((checked + 1))
    # "0x... (RUNPATH)  Library runpath: [a:b]"
    while IFS= read -r line; do
        kind=${line#*(} kind=${kind%%)*}
        value=${line#*: [} value=${value%]}
        rest=$value
        while :; do
            entry=${rest%%:*}
            case "$entry" in
                /* | '$ORIGIN' | '$ORIGIN/'* | '${ORIGIN}' | '${ORIGIN}/'*) ;;
                *)
                    echo "checkrunpaths: $file: $kind [$value] has the entry '$entry', which is read against the working folder" >&2
                    faults=$((faults + 1))
                    ;;
            esac
            [[ $rest == *:* ]] || break
            rest=${rest#*:}
        done
    done < <(grep -E '\((RUNPATH|RPATH)\)' <<<"$dynamic" || true)
done < <(find "$@" -name CMakeFiles -prune -o -type f -print0)

[ "$checked" -gt 0 ] || { echo "checkrunpaths: no ELF program or library in $*" >&2; exit 1; }
[ "$faults" -eq 0 ] || exit 1
echo "checkrunpaths: $checked ELF files, every run path absolute or \$ORIGIN-relative"
