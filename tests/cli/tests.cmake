# `nimbo` is tested as users run it: the real program as a child process (NIMBO_CLI_PROGRAM in
# the tests' environment), against the testbed service and the stand-in core.
if(TARGET nimbo)
  set(cli_test_depends nimbo nimbo_tunnel_service nimbo_tunnelctl)
  # The TUN test lays out an installation with these programs in it.
  set(cli_test_env
    "NIMBO_CLI_PROGRAM=$<TARGET_FILE:nimbo>"
    "NIMBO_TUNNEL_SERVICE_PROGRAM=$<TARGET_FILE:nimbo_tunnel_service>"
    "NIMBO_TUNNELCTL_PROGRAM=$<TARGET_FILE:nimbo_tunnelctl>")
  if(TARGET nimbo_standin_core)
    list(APPEND cli_test_depends nimbo_standin_core)
    list(APPEND cli_test_env "NIMBO_STANDIN_CORE_PROGRAM=$<TARGET_FILE:nimbo_standin_core>")
  endif()
  nimbo_test_folder(cli LINK nimbo_cli QCoro6::Network DEPENDS ${cli_test_depends})
  file(GLOB cli_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/cli/*_test.cpp")
  foreach(source IN LISTS cli_tests)
    get_filename_component(stem "${source}" NAME_WE)
    set_property(TEST cli_${stem} APPEND PROPERTY ENVIRONMENT ${cli_test_env})
  endforeach()
  # The whole-session test also runs the desktop client on the session nimbo signed in.
  if(TARGET nimbo_client)
    add_dependencies(cli_secrets_test nimbo_client)
    set_property(TEST cli_secrets_test APPEND PROPERTY ENVIRONMENT
                 "NIMBO_CLIENT_PROGRAM=$<TARGET_FILE:nimbo_client>")
  endif()
  # connect serves the fixed local proxy port.
  set_tests_properties(cli_connect_test cli_secrets_test PROPERTIES RESOURCE_LOCK port_7897)
endif()
