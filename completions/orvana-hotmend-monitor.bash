# bash completion for orvana-hotmend-monitor                         -*- shell-script -*-
#
# Self-contained: it works with or without the bash-completion package.

_orvana_hotmend_monitor_modes="check metrics"
# Flags that take a value, given as "--flag=value" or as "--flag value".
_orvana_hotmend_monitor_valued="--not-enabled --last-check-warning --last-check-critical --timeout --output"

# Flags of each mode; "" is before any mode word, where every flag may stand.
_orvana_hotmend_monitor_flags() {
    case $1 in
        check) echo "-h --help --not-enabled --last-check-warning --last-check-critical --timeout" ;;
        metrics) echo "-h --help --output --timeout" ;;
        *) echo "-h --help --version --not-enabled --last-check-warning --last-check-critical --timeout --output" ;;
    esac
}

# Completes the value of flag $1 (of mode $2) from the text $3.
_orvana_hotmend_monitor_value() {
    case $1 in
        --not-enabled)
            [[ $2 != metrics ]] && COMPREPLY=($(compgen -W "ok warning critical" -- "$3"))
            ;;
        --output)
            if [[ $2 != check ]]; then
                # Folders to go into, and the files the collector reads.
                local IFS=$'\n'
                COMPREPLY=($(compgen -d -- "$3") $(compgen -f -X '!*.prom' -- "$3"))
                compopt -o filenames 2>/dev/null
            fi
            ;;
    esac
}

_orvana_hotmend_monitor() {
    COMPREPLY=()

    # Readline splits "--output=x.prom" at "="; join the pieces again so that each argument is
    # one word, as the program sees it.
    local -a words=()
    local i n=-1 joined=0
    for ((i = 0; i <= COMP_CWORD && i < ${#COMP_WORDS[@]}; i++)); do
        local w=${COMP_WORDS[i]}
        if ((n >= 0)) && [[ $w == "=" || $joined == 1 ]]; then
            words[n]+=$w
            [[ $w == "=" ]] && joined=1 || joined=0
        else
            words[++n]=$w
            joined=0
        fi
    done
    ((COMP_CWORD >= ${#COMP_WORDS[@]})) && words[++n]=""
    local cur=${words[n]}

    # The mode is the first word that is neither a flag nor a flag's value; flags stand before
    # and after it, until "--".
    local mode="" positional=0 flags_done=0 expect_value=""
    for ((i = 1; i < n; i++)); do
        local w=${words[i]}
        if [[ -n $expect_value ]]; then
            expect_value=""
        elif ((!flags_done)) && [[ $w == "--" ]]; then
            flags_done=1
        elif ((!flags_done)) && [[ $w == -* ]]; then
            [[ $w != *=* && " $_orvana_hotmend_monitor_valued " == *" $w "* ]] && expect_value=$w
        else
            [[ -z $mode ]] && mode=$w
            ((positional++))
        fi
    done
    if [[ -n $mode && " $_orvana_hotmend_monitor_modes " != *" $mode "* ]]; then
        return 0
    fi

    if [[ -n $expect_value ]]; then
        _orvana_hotmend_monitor_value "$expect_value" "$mode" "$cur"
        return 0
    fi
    if ((!flags_done)) && [[ $cur == --*=* ]]; then
        local flag=${cur%%=*}
        if [[ " $(_orvana_hotmend_monitor_flags "$mode") " == *" $flag "* ]]; then
            _orvana_hotmend_monitor_value "$flag" "$mode" "${cur#*=}"
        fi
        return 0
    fi
    if ((!flags_done)) && [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(_orvana_hotmend_monitor_flags "$mode")" -- "$cur"))
        return 0
    fi
    if ((positional == 0)); then
        COMPREPLY=($(compgen -W "$_orvana_hotmend_monitor_modes" -- "$cur"))
    fi
    return 0
}

complete -F _orvana_hotmend_monitor orvana-hotmend-monitor
