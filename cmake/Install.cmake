# Install layout: programs, man pages, shell completion, the metrics units and the alerting rules.
include(GNUInstallDirs)

# Relative paths are taken under the install prefix. The defaults are where bash-completion,
# zsh, fish and systemd look under /usr/local; Debian's zsh reads share/zsh/vendor-completions
# and Debian 12's systemd /lib/systemd/system (units are not per architecture).
set(HOTMEND_BASH_COMPLETION_DIR "${CMAKE_INSTALL_DATADIR}/bash-completion/completions"
    CACHE STRING "Install directory of the bash completion")
set(HOTMEND_ZSH_COMPLETION_DIR "${CMAKE_INSTALL_DATADIR}/zsh/site-functions"
    CACHE STRING "Install directory of the zsh completion")
set(HOTMEND_FISH_COMPLETION_DIR "${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d"
    CACHE STRING "Install directory of the fish completion")
set(HOTMEND_SYSTEMD_UNIT_DIR "lib/systemd/system"
    CACHE STRING "Install directory of the systemd units")
set(HOTMEND_EXAMPLES_DIR "${CMAKE_INSTALL_DATADIR}/doc/orvana-hotmend/examples"
    CACHE STRING "Install directory of the examples")

set(_hotmend_src ${CMAKE_CURRENT_SOURCE_DIR})

foreach(program orvana-hotmend hotmendd-sim orvana-hotmend-monitor)
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${_hotmend_src}/man/${program}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# bash-completion loads a completion by the command's name.
foreach(program orvana-hotmend orvana-hotmend-monitor)
  install(FILES ${_hotmend_src}/completions/${program}.bash
          DESTINATION ${HOTMEND_BASH_COMPLETION_DIR} RENAME ${program})
  install(FILES ${_hotmend_src}/completions/_${program} DESTINATION ${HOTMEND_ZSH_COMPLETION_DIR})
  install(FILES ${_hotmend_src}/completions/${program}.fish
          DESTINATION ${HOTMEND_FISH_COMPLETION_DIR})
endforeach()

# The service runs the installed program.
set(HOTMEND_MONITOR_PROGRAM ${CMAKE_INSTALL_FULL_BINDIR}/orvana-hotmend-monitor)
configure_file(${_hotmend_src}/systemd/orvana-hotmend-metrics.service.in
               ${CMAKE_BINARY_DIR}/systemd/orvana-hotmend-metrics.service @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/systemd/orvana-hotmend-metrics.service
              ${_hotmend_src}/systemd/orvana-hotmend-metrics.timer
        DESTINATION ${HOTMEND_SYSTEMD_UNIT_DIR})

# The stand-in daemon as a service (installed, never enabled) on the daemon's fixed data
# directory, and the named situations it can be put in.
set(HOTMEND_SIM_PROGRAM ${CMAKE_INSTALL_FULL_BINDIR}/hotmendd-sim)
set(HOTMEND_SIM_DATA_DIR "${HOTMEND_DATA_DIR}")
if(NOT HOTMEND_SIM_DATA_DIR)
  set(HOTMEND_SIM_DATA_DIR /var/quib/orvana-hotmend/current)
endif()
configure_file(${_hotmend_src}/systemd/hotmendd-sim.service.in
               ${CMAKE_BINARY_DIR}/systemd/hotmendd-sim.service @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/systemd/hotmendd-sim.service
        DESTINATION ${HOTMEND_SYSTEMD_UNIT_DIR})
file(GLOB _hotmend_situations ${_hotmend_src}/sim/situations/*.json)
install(FILES ${_hotmend_situations} DESTINATION ${CMAKE_INSTALL_DATADIR}/hotmendd-sim/situations)

install(FILES ${_hotmend_src}/monitoring/orvana-hotmend.rules.yml
              ${_hotmend_src}/monitoring/alertmanager.example.yml
              ${_hotmend_src}/docs/alerts.md
        DESTINATION ${HOTMEND_EXAMPLES_DIR})
install(FILES ${_hotmend_src}/monitoring/icinga2/orvana-hotmend-command.conf
              ${_hotmend_src}/monitoring/icinga2/orvana-hotmend-example.conf
        DESTINATION ${HOTMEND_EXAMPLES_DIR}/icinga2)
install(FILES ${_hotmend_src}/monitoring/nagios/orvana-hotmend.cfg
              ${_hotmend_src}/monitoring/nagios/orvana-hotmend-nrpe.cfg
        DESTINATION ${HOTMEND_EXAMPLES_DIR}/nagios)
