# The real proxy core as the judge (label realcore): every configuration the client writes
# through the real `check` of each supported core version, and real traffic through the real
# core in local proxy and TUN mode. scripts/build-core builds the cores into a cache outside the
# build tree; a test whose core is absent reports itself skipped ("real-core-missing"), and an
# end-to-end test that cannot make its network namespace (not root, no unshare or ip) reports
# itself skipped too ("netns-unavailable").
execute_process(COMMAND "${PROJECT_SOURCE_DIR}/scripts/build-core" --print-dir
                OUTPUT_VARIABLE realcore_cache OUTPUT_STRIP_TRAILING_WHITESPACE)
file(STRINGS "${PROJECT_SOURCE_DIR}/scripts/core-versions" realcore_lines REGEX "^[a-z]+ ")
set(realcore_list "")
foreach(line IN LISTS realcore_lines)
  string(REGEX MATCH "^([a-z]+) +([0-9.]+)" _ "${line}")
  list(APPEND realcore_list
       "${CMAKE_MATCH_1}=${CMAKE_MATCH_2}=${realcore_cache}/${CMAKE_MATCH_2}/linux-amd64/sing-box")
endforeach()
string(REPLACE ";" "\\;" realcore_env "${realcore_list}")

# End-to-end tests run inside a network namespace of their own (see in-netns).
set(realcore_netns_tests local_proxy_test tun_test desktop_test standin_run_parity_test)

set(realcore_programs nimbo nimbo_tunnel_service nimbo_tunnelctl nimbo_testbed_service
                      nimbo_standin_core)
file(GLOB realcore_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/*_test.cpp")
foreach(source IN LISTS realcore_sources)
  get_filename_component(stem "${source}" NAME_WE)
  set(target realcore_${stem})
  add_executable(${target} "${source}" "${CMAKE_CURRENT_LIST_DIR}/real_core.cpp"
                           "${CMAKE_CURRENT_LIST_DIR}/real_core.h")
  set_target_properties(${target} PROPERTIES AUTOMOC ON
                        RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests/realcore")
  target_link_libraries(${target} PRIVATE nimbo_test_support nimbo_wiring nimbo_core nimbo_nodes
                        nimbo_core_config nimbo_tunnel_host nimbo_network)
  if(stem STREQUAL "desktop_test")
    # The real screens: the UI tests' harness and their widget-application main.
    target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/tests/ui/support/ui_test_main.cpp")
    find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets)
    target_link_libraries(${target} PRIVATE nimbo_ui_test_support Qt6::Widgets)
    add_dependencies(${target} nimbo_client)
  endif()
  nimbo_test_code(${target})
  add_dependencies(${target} ${realcore_programs})
  if(stem IN_LIST realcore_netns_tests)
    add_test(NAME ${target} COMMAND "${CMAKE_CURRENT_LIST_DIR}/in-netns"
                                    "$<TARGET_FILE:${target}>")
  else()
    add_test(NAME ${target} COMMAND ${target})
  endif()
  set_tests_properties(${target} PROPERTIES
    ENVIRONMENT "${NIMBO_TEST_ENV};NIMBO_REAL_CORES=${realcore_env}"
    LABELS "realcore" TIMEOUT 600
    SKIP_REGULAR_EXPRESSION "real-core-missing;netns-unavailable")
  set_property(TEST ${target} APPEND PROPERTY ENVIRONMENT
    "NIMBO_REALCORE_CONFIGS=${CMAKE_CURRENT_LIST_DIR}/configs"
    "NIMBO_CLI_PROGRAM=$<TARGET_FILE:nimbo>"
    "NIMBO_TUNNEL_SERVICE_PROGRAM=$<TARGET_FILE:nimbo_tunnel_service>"
    "NIMBO_TUNNELCTL_PROGRAM=$<TARGET_FILE:nimbo_tunnelctl>")
  if(stem STREQUAL "desktop_test")
    set_property(TEST ${target} APPEND PROPERTY ENVIRONMENT "QT_QUICK_BACKEND=software"
                 "NIMBO_CLIENT_PROGRAM=$<TARGET_FILE:nimbo_client>")
  endif()
endforeach()
