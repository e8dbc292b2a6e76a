# SPDX-License-Identifier: MIT
# bash completion for kex-settings: its commands, their options and files.
# Setting names are not completed: listing them would create a store that
# does not exist yet.

# The word as typed with its quotes and backslashes taken away, as the file
# name it stands for: compgen -f matches names, not shell words.
_kex_settings_unquoted()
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

_kex_settings()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local commands='list show add-flyer import delete watch policy help'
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
    import)
        # One name a line, each one word whatever it holds; readline quotes it.
        if ((position == 0)); then
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$(_kex_settings_unquoted "$cur")")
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
