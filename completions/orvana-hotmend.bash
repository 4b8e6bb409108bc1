# bash completion for orvana-hotmend                                 -*- shell-script -*-
#
# Self-contained: it works with or without the bash-completion package.

_orvana_hotmend_commands="config disable enable help kernel-upgrade-required refresh status"
_orvana_hotmend_settings="http-proxy https-proxy no-proxy remote-server ca-certs dial-timeout
check-interval log-level cutoff-date patch-delay tls-patch-download"

# Flags of each command; "" is the default command (no command name given).
_orvana_hotmend_flags() {
    case $1 in
        "") echo "-h --help -v --version" ;;
        status) echo "-h --help --format --show-secrets --summary --verbose" ;;
        config) echo "-h --help --format" ;;
        *) echo "-h --help" ;;
    esac
}

_orvana_hotmend_formats() {
    case $1 in
        status) echo "json yaml humane" ;;
        config) echo "json yaml" ;;
    esac
}

_orvana_hotmend() {
    COMPREPLY=()

    # Readline splits "--format=js" and "key=value" at "="; join them again so that each
    # argument is one word, as the program sees it.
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

    # The first argument names the command unless it begins with "-"; then every argument
    # belongs to the default command.
    local cmd=""
    if ((n >= 2)) && [[ ${words[1]} != -* ]]; then
        cmd=${words[1]}
    elif ((n == 1)) && [[ $cur != -* ]]; then
        COMPREPLY=($(compgen -W "$_orvana_hotmend_commands" -- "$cur"))
        return 0
    fi
    if [[ -n $cmd && " $_orvana_hotmend_commands " != *" $cmd "* ]]; then
        return 0
    fi

    # Flags stand anywhere until "--".
    local flags_done=0 first=2
    [[ -z $cmd ]] && first=1
    for ((i = first; i < n; i++)); do
        [[ ${words[i]} == "--" ]] && flags_done=1
    done

    if ((!flags_done)); then
        if [[ $cur == --format=* ]]; then
            COMPREPLY=($(compgen -W "$(_orvana_hotmend_formats "$cmd")" -- "${cur#--format=}"))
            return 0
        fi
        if ((n >= 2)) && [[ ${words[n - 1]} == --format ]]; then
            COMPREPLY=($(compgen -W "$(_orvana_hotmend_formats "$cmd")" -- "$cur"))
            return 0
        fi
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "$(_orvana_hotmend_flags "$cmd")" -- "$cur"))
            return 0
        fi
    fi

    if [[ $cmd == config && $cur != *=* ]]; then
        COMPREPLY=($(compgen -W "$_orvana_hotmend_settings" -S "=" -- "$cur"))
        # The value follows the "=" directly.
        compopt -o nospace 2>/dev/null
    fi
    return 0
}

complete -F _orvana_hotmend orvana-hotmend
