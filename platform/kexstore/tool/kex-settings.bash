# SPDX-License-Identifier: MIT
# bash completion for kex-settings: its commands, their options and files.
# Setting names are not completed: listing them would create a store that
# does not exist yet.

# _nh_completion_unquoted: the build writes cmake/completion-unquoted.bash
# in here, so that the completion is installed as one file.
@NH_COMPLETION_UNQUOTED@

_kex_settings()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local commands='list show add-flyer import export delete watch policy help'
    local command= position=0 i
    # The command is the first word that is no option; position counts the
    # command's arguments before the current word.
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
        -*) ;;
        *) [[ -z $command ]] && command=${COMP_WORDS[i]} || ((position++)) ;;
        esac
    done

    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W '--help --help-all --version' -- "$cur"))
        else
            COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        fi
        return
    fi
    if [[ $command == add-flyer ]]; then
        case $prev in
        --sid | --type | --importance | --title | --message | --time) return ;;
        esac
        COMPREPLY=($(compgen -W '--user --sid --type --importance --title --message --time --help --help-all' -- "$cur"))
        return
    fi
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--help --help-all' -- "$cur"))
        return
    fi
    case $command in
    import | export)
        # One name a line, each one word whatever it holds; readline quotes it.
        if ((position == 0)); then
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$(_nh_completion_unquoted "$cur")")
        fi
        ;;
    policy)
        case $position in
        0) COMPREPLY=($(compgen -W 'deny-elevation' -- "$cur")) ;;
        1) COMPREPLY=($(compgen -W 'on off' -- "$cur")) ;;
        esac
        ;;
    help)
        ((position == 0)) && COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        ;;
    esac
} &&
    complete -F _kex_settings kex-settings
