#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# checkmanpage.sh PROGRAM PAGE: man renders PAGE without a warning, with an
# item for every option that PROGRAM --help lists, and its examples.
set -euo pipefail
program=$1 page=$2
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
grep -q "^EXAMPLES" <<<"$rendered" || fail "no EXAMPLES section"
grep -qE "^ +$name " <<<"$(sed -n '/^EXAMPLES/,/^[A-Z]/p' <<<"$rendered")" || fail "no example runs $name"

options=$("$program" --help | help_options)
[ -n "$options" ] || fail "$program --help lists no options"
for option in $options; do
    # An item of the page: an indented line of the option's names.
    grep -qE "^ +((-[[:alnum:]]|--[[:alnum:]-]+), )*$option( |,|$)" <<<"$rendered" || fail "option $option is not shown"
done
echo "checkmanpage: $page shows $(wc -w <<<"$options") options"
