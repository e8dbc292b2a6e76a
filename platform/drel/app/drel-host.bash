# SPDX-License-Identifier: MIT
# bash completion for drel-host: its options and the files they name.

# _nh_completion_unquoted: the build writes cmake/completion-unquoted.bash
# in here, so that the completion is installed as one file.
@NH_COMPLETION_UNQUOTED@

_drel_host()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    case $prev in
    --plugin | --screenshot)
        # One name a line, each one word whatever it holds; readline quotes it.
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$(_nh_completion_unquoted "$cur")")
        return
        ;;
    --set | --fire | --print)
        return
        ;;
    esac
    COMPREPLY=($(compgen -W '--help --help-all --version --plugin --set --fire --print --watch --dialog
        --screenshot --clear --quiet' -- "$cur"))
} &&
    complete -F _drel_host drel-host
