# Run by `cmake --install` and cpack: the files that name the programs by their installed path.
# CMAKE_INSTALL_PREFIX is the final prefix here; DESTDIR, when set, is where it is staged.
set(program_dir "${CMAKE_INSTALL_PREFIX}/${NIMBO_INSTALL_PROGRAM_DIR}")
set(staged_prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")

# Users start the client and the command line from bin/; the programs themselves stay together.
file(RELATIVE_PATH link_target "${CMAKE_INSTALL_PREFIX}/${NIMBO_INSTALL_BINDIR}" "${program_dir}")
file(MAKE_DIRECTORY "${staged_prefix}/${NIMBO_INSTALL_BINDIR}")
foreach(program IN ITEMS nimbo_client nimbo)
  set(link "${staged_prefix}/${NIMBO_INSTALL_BINDIR}/${program}")
  message(STATUS "Installing: ${link} -> ${link_target}/${program}")
  file(REMOVE "${link}")
  file(CREATE_LINK "${link_target}/${program}" "${link}" SYMBOLIC)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${link}")
endforeach()

# The unit is exactly what the service's own --install would write for this place; the service
# recognises it and then enables it instead of writing one.
set(service_program "${program_dir}/nimbo_tunnel_service")
execute_process(COMMAND "${NIMBO_SERVICE_BUILT}" --print-unit "${service_program}"
                OUTPUT_VARIABLE unit_text RESULT_VARIABLE unit_result)
if(NOT unit_result EQUAL 0)
  message(FATAL_ERROR "nimbo_tunnel_service --print-unit failed (${unit_result})")
endif()
file(WRITE "${NIMBO_GENERATED_DIR}/installed/nimbo-tunnel.service" "${unit_text}")
file(INSTALL "${NIMBO_GENERATED_DIR}/installed/nimbo-tunnel.service"
     DESTINATION "${CMAKE_INSTALL_PREFIX}/${NIMBO_INSTALL_UNIT_DIR}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

set(NIMBO_SERVICE_PROGRAM "${service_program}")
configure_file("${NIMBO_PACKAGING_DIR}/nimbo-client.policy.in"
               "${NIMBO_GENERATED_DIR}/installed/example.nimbo.client.policy" @ONLY)
file(INSTALL "${NIMBO_GENERATED_DIR}/installed/example.nimbo.client.policy"
     DESTINATION "${CMAKE_INSTALL_PREFIX}/${NIMBO_INSTALL_DATADIR}/polkit-1/actions"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
