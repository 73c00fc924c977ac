# The TUN-mode controller: its configuration rewrite and answer handling, and the whole path
# through the runner's adapter and handler to nimbo_tunnel_service in console mode, with the
# stand-in core as its core program.
set(core_tun_programs nimbo_tunnel_service nimbo_tunnelctl)
set(core_tun_env
  "NIMBO_TUNNEL_SERVICE_PROGRAM=$<TARGET_FILE:nimbo_tunnel_service>"
  "NIMBO_TUNNELCTL_PROGRAM=$<TARGET_FILE:nimbo_tunnelctl>")
if(TARGET nimbo_standin_core)
  list(APPEND core_tun_programs nimbo_standin_core)
  list(APPEND core_tun_env "NIMBO_STANDIN_CORE_PROGRAM=$<TARGET_FILE:nimbo_standin_core>")
endif()

nimbo_test_folder(core_tun LINK nimbo_tunnel_bridge DEPENDS ${core_tun_programs})

file(GLOB core_tun_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/*_test.cpp")
foreach(source IN LISTS core_tun_sources)
  get_filename_component(stem "${source}" NAME_WE)
  set_property(TEST core_tun_${stem} APPEND PROPERTY ENVIRONMENT ${core_tun_env})
endforeach()
