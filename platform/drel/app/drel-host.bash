# SPDX-License-Identifier: MIT
# bash completion for drel-host: its options and the files they name.

_drel_host()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    case $prev in
    --plugin | --screenshot)
        COMPREPLY=($(compgen -f -- "$cur"))
        compopt -o filenames 2>/dev/null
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
