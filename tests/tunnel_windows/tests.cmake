# The tunnel service, its control tool and the stand-in core built for Windows with mingw-w64 and
# run in a private Wine prefix: install into Wine's service manager, the pipe and its protocol,
# core supervision, the runner's channel methods, uninstall. Without mingw or Wine the test
# reports itself skipped.
find_program(NIMBO_TUNNEL_MINGW_CXX x86_64-w64-mingw32-g++-posix)
find_program(NIMBO_TUNNEL_WINE NAMES wine64 wine)
set(tunnel_windows_build "${CMAKE_CURRENT_BINARY_DIR}/tunnel_windows/mingw")
set(tunnel_windows_depends)
# A sanitized build leaves these tests out (scripts/test --sanitize), so it does not cross-build
# their programs either.
if(NIMBO_TUNNEL_MINGW_CXX AND NIMBO_TUNNEL_WINE AND NOT NIMBO_SANITIZE)
  # Built with the rest of the tree, so the test itself only runs Wine; the script rebuilds only
  # what changed (and the test calls it again, which then does nothing).
  add_custom_target(nimbo_tunnel_windows_programs
                    COMMAND "${PROJECT_SOURCE_DIR}/scripts/windows-tunnel-suite"
                            "${tunnel_windows_build}"
                    COMMENT "Cross-building the tunnel programs and the stand-in core for Windows"
                    USES_TERMINAL VERBATIM)
  list(APPEND tunnel_windows_depends nimbo_tunnel_windows_programs)
endif()

nimbo_test_folder(tunnel_windows LABELS windows windows_build DEPENDS ${tunnel_windows_depends})

file(GLOB tunnel_windows_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/*_test.cpp")
foreach(source IN LISTS tunnel_windows_tests)
  get_filename_component(stem "${source}" NAME_WE)
  # The harness that builds the programs and runs them in a Wine prefix.
  target_sources(tunnel_windows_${stem} PRIVATE "${CMAKE_CURRENT_LIST_DIR}/wine_installation.cpp"
                                                "${CMAKE_CURRENT_LIST_DIR}/wine_installation.h")
  set_property(TEST tunnel_windows_${stem} APPEND PROPERTY ENVIRONMENT
               "NIMBO_WINDOWS_TUNNEL_SUITE=${PROJECT_SOURCE_DIR}/scripts/windows-tunnel-suite"
               "NIMBO_WINDOWS_TUNNEL_BUILD=${tunnel_windows_build}")
  # Every Wine step has its own hard limit inside the test; this bounds the whole run. The skip
  # pattern makes a machine without mingw or Wine show the test as skipped, never as passed; it
  # names only that case (not every "[  SKIPPED ]"), because ctest's skip pattern wins over a
  # failed step. Alone: beside other tests on two cores, Wine's pipe timing let the oversized
  # request and the early-exit cases fail now and then.
  set_tests_properties(tunnel_windows_${stem} PROPERTIES TIMEOUT 900
                       SKIP_REGULAR_EXPRESSION "windows-tools-missing"
                       RESOURCE_LOCK nimbo_wine_tunnel_service RUN_SERIAL TRUE)
endforeach()
