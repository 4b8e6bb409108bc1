# Install layout (programs, man pages, shell completion) and the tests of the packaging.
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
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${_hotmend_src}/man/${program}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()

if(TARGET orvana-hotmend)
  # bash-completion loads a completion by the command's name.
  install(FILES ${_hotmend_src}/completions/orvana-hotmend.bash
          DESTINATION ${HOTMEND_BASH_COMPLETION_DIR} RENAME orvana-hotmend)
  install(FILES ${_hotmend_src}/completions/_orvana-hotmend DESTINATION ${HOTMEND_ZSH_COMPLETION_DIR})
  install(FILES ${_hotmend_src}/completions/orvana-hotmend.fish
          DESTINATION ${HOTMEND_FISH_COMPLETION_DIR})
endif()

if(HOTMEND_TESTS)
  find_program(HOTMEND_PYTHON3 python3 REQUIRED)
  set(_hotmend_tests ${_hotmend_src}/tests/packaging)

  foreach(shell bash fish zsh)
    add_test(NAME packaging_completion_${shell}
             COMMAND ${HOTMEND_PYTHON3} ${_hotmend_tests}/completion_test.py ${shell}
                     ${_hotmend_src}/completions)
    # 77: the shell is not installed here.
    set_tests_properties(packaging_completion_${shell} PROPERTIES SKIP_RETURN_CODE 77)
  endforeach()

  set(_hotmend_manpage_args --source ${_hotmend_src})
  if(TARGET orvana-hotmend)
    list(APPEND _hotmend_manpage_args --program $<TARGET_FILE:orvana-hotmend>)
  endif()
  if(TARGET hotmendd-sim)
    list(APPEND _hotmend_manpage_args --sim $<TARGET_FILE:hotmendd-sim>)
  endif()
  add_test(NAME packaging_manpage
           COMMAND ${HOTMEND_PYTHON3} ${_hotmend_tests}/manpage_test.py ${_hotmend_manpage_args})

  if(TARGET orvana-hotmend AND TARGET hotmendd-sim)
    add_test(NAME packaging_install
             COMMAND ${HOTMEND_PYTHON3} ${_hotmend_tests}/install_test.py
                     ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR})
  endif()
endif()
