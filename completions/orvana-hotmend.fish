# fish completion for orvana-hotmend

# The first argument names the command only when it does not begin with "-"; otherwise
# every argument belongs to the default command.
function __orvana_hotmend_command_is
    set -l args (commandline -opc)
    if test (count $args) -lt 2
        test "$argv[1]" = none
    else if string match -q -- '-*' $args[2]
        test "$argv[1]" = default
    else
        test "$argv[1]" = "$args[2]"
    end
end

complete -c orvana-hotmend -f

complete -c orvana-hotmend -n '__orvana_hotmend_command_is none' -a config -d 'configure hotmending on the machine (For available configuration options see https://orvana.example/hotmend/docs/config)'
complete -c orvana-hotmend -n '__orvana_hotmend_command_is none' -a disable -d 'disable hotmending on the machine'
complete -c orvana-hotmend -n '__orvana_hotmend_command_is none' -a enable -d 'enable hotmending on the machine'
complete -c orvana-hotmend -n '__orvana_hotmend_command_is none' -a help -d 'display help'
complete -c orvana-hotmend -n '__orvana_hotmend_command_is none' -a kernel-upgrade-required -d 'indicate whether a kernel upgrade is required'
complete -c orvana-hotmend -n '__orvana_hotmend_command_is none' -a refresh -d 'immediately download and apply any available hotmend'
complete -c orvana-hotmend -n '__orvana_hotmend_command_is none' -a status -d "show kernel's hotmend status"

complete -c orvana-hotmend -s h -l help -d 'show help'
complete -c orvana-hotmend -n '__orvana_hotmend_command_is none; or __orvana_hotmend_command_is default' -s v -l version -d 'print the version'

complete -c orvana-hotmend -n '__orvana_hotmend_command_is status' -l summary -d 'show summary of status information'
complete -c orvana-hotmend -n '__orvana_hotmend_command_is status' -l verbose -d 'show verbose status information'
complete -c orvana-hotmend -n '__orvana_hotmend_command_is status' -l show-secrets -d 'show secrets'
complete -c orvana-hotmend -n '__orvana_hotmend_command_is status' -l format -x -a 'json yaml humane' -d 'output format, supported values: json, yaml, humane'

complete -c orvana-hotmend -n '__orvana_hotmend_command_is config' -l format -x -a 'json yaml' -d 'output format, supported values: json, yaml'
# Setting names end in "=": the value follows directly.
complete -c orvana-hotmend -n '__orvana_hotmend_command_is config; and not string match -q -- "*=*" (commandline -ct)' \
    -a 'http-proxy= https-proxy= no-proxy= remote-server= ca-certs= dial-timeout= check-interval= log-level= cutoff-date= patch-delay= tls-patch-download=' \
    -d setting
