# The tunnel service and link: protocol and guard units, and the real nimbo_tunnel_service in
# console mode on temporary sockets and data folders, with the stand-in core as its core program.
set(tunnel_test_programs nimbo_tunnel_service nimbo_tunnelctl)
set(tunnel_test_env
  "NIMBO_TUNNEL_SERVICE_PROGRAM=$<TARGET_FILE:nimbo_tunnel_service>"
  "NIMBO_TUNNELCTL_PROGRAM=$<TARGET_FILE:nimbo_tunnelctl>")
if(TARGET nimbo_standin_core)
  list(APPEND tunnel_test_programs nimbo_standin_core)
  list(APPEND tunnel_test_env "NIMBO_STANDIN_CORE_PROGRAM=$<TARGET_FILE:nimbo_standin_core>")
endif()

nimbo_test_folder(tunnel LINK nimbo_tunnel_host DEPENDS ${tunnel_test_programs})

file(GLOB tunnel_test_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/*_test.cpp")
foreach(source IN LISTS tunnel_test_sources)
  get_filename_component(stem "${source}" NAME_WE)
  set_property(TEST tunnel_${stem} APPEND PROPERTY ENVIRONMENT ${tunnel_test_env})
endforeach()
