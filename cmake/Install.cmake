# Install layout: programs, man pages, shell completion.
include(GNUInstallDirs)

# Relative paths are taken under the install prefix. The defaults are where bash-completion,
# zsh and fish look under /usr/local; Debian's zsh reads share/zsh/vendor-completions.
set(HOTMEND_BASH_COMPLETION_DIR "${CMAKE_INSTALL_DATADIR}/bash-completion/completions"
    CACHE STRING "Install directory of the bash completion")
set(HOTMEND_ZSH_COMPLETION_DIR "${CMAKE_INSTALL_DATADIR}/zsh/site-functions"
    CACHE STRING "Install directory of the zsh completion")
set(HOTMEND_FISH_COMPLETION_DIR "${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d"
    CACHE STRING "Install directory of the fish completion")

set(_hotmend_src ${CMAKE_CURRENT_SOURCE_DIR})

foreach(program orvana-hotmend hotmendd-sim)
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${_hotmend_src}/man/${program}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# bash-completion loads a completion by the command's name.
install(FILES ${_hotmend_src}/completions/orvana-hotmend.bash
        DESTINATION ${HOTMEND_BASH_COMPLETION_DIR} RENAME orvana-hotmend)
install(FILES ${_hotmend_src}/completions/_orvana-hotmend DESTINATION ${HOTMEND_ZSH_COMPLETION_DIR})
install(FILES ${_hotmend_src}/completions/orvana-hotmend.fish
        DESTINATION ${HOTMEND_FISH_COMPLETION_DIR})
