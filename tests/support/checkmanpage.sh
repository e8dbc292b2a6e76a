#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# checkmanpage.sh PROGRAM PAGE [SOURCE_DIR...]: man renders PAGE without a
# warning, with the sections a manual page has, an item for every option that
# PROGRAM --help lists and nothing else under OPTIONS, and its examples; and
# under ENVIRONMENT every variable that the sources of the code the program
# runs read (getenv and its kin in the SOURCE_DIRs, Windows files aside).
set -euo pipefail
program=$1 page=$2
shift 2
. "$(dirname "$0")/helpoptions.sh"
fail() { echo "checkmanpage: $page: $*" >&2; exit 1; }

[ -f "$page" ] || fail "no such page"
# ASCII, one option a line, no hyphenation: the text can be searched as written.
warnings=$(mktemp)
trap 'rm -f "$warnings"' EXIT
rendered=$(LC_ALL=C MANWIDTH=200 man --warnings --nh --nj -l "$page" 2>"$warnings") || fail "man failed: $(cat "$warnings")"
[ ! -s "$warnings" ] || fail "man warns: $(cat "$warnings")"

name=$(basename "$program")
grep -q "^NAME" <<<"$rendered" || fail "no NAME section"
grep -qE "^ +$name - [a-z]" <<<"$rendered" || fail "no summary on the NAME line"
for section in SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT FILES EXAMPLES "SEE ALSO"; do
    grep -qx "$section" <<<"$rendered" || fail "no $section section"
done
# Under OPTIONS only items: each line at the section's indent names options.
stray=$(sed -n '/^OPTIONS$/,/^[A-Z]/p' <<<"$rendered" | grep -E '^ {7}[^ -]' || true)
[ -z "$stray" ] || fail "a paragraph under OPTIONS: $stray"
# Texts of the help that read wrong in a page.
for leftover in "show this text" "Displays this help"; do
    ! grep -qi "$leftover" <<<"$rendered" || fail "help text left over: $leftover"
done
grep -qE "^ +$name " <<<"$(sed -n '/^EXAMPLES/,/^[A-Z]/p' <<<"$rendered")" || fail "no example runs $name"

if [ $# -gt 0 ]; then
    environment=$(sed -n '/^ENVIRONMENT$/,/^[A-Z]/p' <<<"$rendered")
    variables=$(find "$@" -maxdepth 1 \( -name '*.cpp' -o -name '*.h' \) ! -name '*_win.*' -print0 |
        xargs -0 grep -hE 'getenv|qEnvironmentVariable|environmentValue\(|isOn\(|Variable\[\] =' |
        grep -oE '"[A-Z][A-Z0-9]*(_[A-Z0-9]+)*"' | tr -d '"' | sort -u)
    [ -n "$variables" ] || fail "no variables read in $*"
    for variable in $variables; do
        grep -qE "^ +(.*, )?$variable(,| |$)" <<<"$environment" || fail "ENVIRONMENT does not name $variable"
    done
fi

options=$("$program" --help | help_options)
[ -n "$options" ] || fail "$program --help lists no options"
for option in $options; do
    # An item of the page: an indented line of the option's names.
    grep -qE "^ +((-[[:alnum:]]|--[[:alnum:]-]+), )*$option( |,|$)" <<<"$rendered" || fail "option $option is not shown"
done
echo "checkmanpage: $page shows $(wc -w <<<"$options") options"
