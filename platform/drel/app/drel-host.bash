# SPDX-License-Identifier: MIT
# bash completion for drel-host: its options and the files they name.

# The word as typed with its quotes and backslashes taken away, as the file
# name it stands for: compgen -f matches names, not shell words.
_drel_host_unquoted()
{
    local word=$1 name= quote= c i
    for ((i = 0; i < ${#word}; i++)); do
        c=${word:i:1}
        if [[ $quote == "'" ]]; then
            [[ $c == "'" ]] && quote= || name+=$c
        elif [[ $c == '\' ]]; then
            ((i++))
            name+=${word:i:1}
        elif [[ $c == "'" || $c == '"' ]] && [[ $quote == "" || $quote == "$c" ]]; then
            [[ $quote == "$c" ]] && quote= || quote=$c
        else
            name+=$c
        fi
    done
    printf '%s' "$name"
}

_drel_host()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    case $prev in
    --plugin | --screenshot)
        # One name a line, each one word whatever it holds; readline quotes it.
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$(_drel_host_unquoted "$cur")")
        return
        ;;
    --set | --fire | --print)
        return
        ;;
    esac
    COMPREPLY=($(compgen -W '--help --help-all --version --plugin --set --fire --print --watch --dialog
        --screenshot' -- "$cur"))
} &&
    complete -F _drel_host drel-host
