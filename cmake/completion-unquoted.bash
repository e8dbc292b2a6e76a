# SPDX-License-Identifier: MIT
# The word as typed with its quotes and backslashes taken away, as the file
# name it stands for: compgen -f matches names, not shell words.
_nh_completion_unquoted()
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
