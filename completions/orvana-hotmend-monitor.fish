# fish completion for orvana-hotmend-monitor

# Succeeds when the mode word given so far is one of the arguments ("none" for no mode yet).
# The mode is the first word that is neither a flag nor the value of a flag given as
# "--flag value"; flags stand before and after it.
function __orvana_hotmend_monitor_mode_is
    set -l valued --not-enabled --last-check-warning --last-check-critical --timeout --output
    set -l mode none
    set -l skip 0
    for w in (commandline -opc)[2..-1]
        if test $skip -eq 1
            set skip 0
        else if contains -- $w $valued
            set skip 1
        else if not string match -q -- '-*' $w
            set mode $w
            break
        end
    end
    contains -- $mode $argv
end

# Folders to go into, and the files that node_exporter's textfile collector reads.
function __orvana_hotmend_monitor_textfiles
    set -l cur (string replace -r -- '^--output=' '' (commandline -ct))
    for f in $cur*
        if test -d $f
            echo $f/
        else if string match -q -- '*.prom' $f
            echo $f
        end
    end
end

complete -c orvana-hotmend-monitor -f

complete -c orvana-hotmend-monitor -n '__orvana_hotmend_monitor_mode_is none' -a check -d 'judge the status as a monitoring plugin'
complete -c orvana-hotmend-monitor -n '__orvana_hotmend_monitor_mode_is none' -a metrics -d 'write the status as Prometheus metrics'

complete -c orvana-hotmend-monitor -s h -l help -d 'show the usage and the rules'
complete -c orvana-hotmend-monitor -n '__orvana_hotmend_monitor_mode_is none' -l version -d 'print the version'

complete -c orvana-hotmend-monitor -n '__orvana_hotmend_monitor_mode_is none check' -l not-enabled -x -a 'ok warning critical' -d 'state of a machine not enabled'
complete -c orvana-hotmend-monitor -n '__orvana_hotmend_monitor_mode_is none check' -l last-check-warning -x -d 'warn when the last check is older (default 6h)'
complete -c orvana-hotmend-monitor -n '__orvana_hotmend_monitor_mode_is none check' -l last-check-critical -x -d 'critical when the last check is older (default 2d)'
complete -c orvana-hotmend-monitor -l timeout -x -d 'bound on the wait for the daemon (default 10s)'
complete -c orvana-hotmend-monitor -n '__orvana_hotmend_monitor_mode_is none metrics' -l output -x -a '(__orvana_hotmend_monitor_textfiles)' -d 'textfile to replace'
