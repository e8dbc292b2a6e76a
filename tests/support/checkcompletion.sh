#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# checkcompletion.sh PROGRAM COMPLETION [--files WORD] [COMMAND...]: the bash
# completion offers exactly the long options that PROGRAM's help lists (for
# each COMMAND given, by default each command of the help, those of "PROGRAM
# help COMMAND"), and the commands of its "Commands:" section. With --files,
# the word after WORD completes file names, each one word whatever blanks,
# quotes or brackets it holds, typed as a prefix plain, with backslashes or in
# quotes.
set -euo pipefail
program=$1 completion=$2
shift 2
files_after=
if [ "${1:-}" = --files ]; then
    files_after=$2
    shift 2
fi
. "$(dirname "$0")/helpoptions.sh"
name=$(basename "$program")
fail() { echo "checkcompletion: $name: $*" >&2; exit 1; }

. "$completion"
function=$(complete -p "$name" | sed -n 's/.* -F \([^ ]*\) .*/\1/p')
[ -n "$function" ] || fail "$completion registers no function for $name"

# What the completion offers after the words given, for a current word of cur.
offered()
{
    local cur=$1
    shift
    COMP_WORDS=("$name" "$@" "$cur")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    "$function" "$name" "$cur" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort -u
}

compare()
{
    [ "$2" = "$3" ] || fail "$1: offers [$(echo $2)], the help lists [$(echo $3)]"
}

help=$("$program" --help)
compare "options" "$(offered -)" "$(help_options Options: <<<"$help")"
commands=$(sed -n '/^Commands:/,/^$/p' <<<"$help" | sed -n 's/^  \([a-z][a-z-]*\).*/\1/p' | sort -u)
if [ -n "$commands" ]; then
    compare "commands" "$(offered '')" "$commands"
fi
# Without COMMANDs given, every command of the help.
[ $# -gt 0 ] || set -- $commands
for command in "$@"; do
    compare "options of $command" "$(offered - "$command")" "$("$program" help "$command" | help_options)"
done
if [ -n "$files_after" ]; then
    folder=$(mktemp -d)
    trap 'rm -rf "$folder"' EXIT
    touch "$folder/a" "$folder/a file.json" "$folder/it's [x].json"
    cd "$folder"
    # prefix as typed | the names offered, one a line
    while IFS='|' read -r typed names; do
        compare "file names after $files_after, typed [$typed]" "$(offered "$typed" "$files_after")" \
            "$(printf '%b' "$names" | sort -u)"
    done <<'CASES'
a|a\na file.json
a\ f|a file.json
'a f|a file.json
"a f|a file.json
it|it's [x].json
it\'s\ \[|it's [x].json
CASES
    cd - >/dev/null
fi
echo "checkcompletion: $name: options, commands and file names as the help lists them"
