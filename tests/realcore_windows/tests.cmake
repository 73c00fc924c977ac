# The real proxy core's Windows build under Wine (labels windows and realcore): `version` and
# `check` of every cached version, the Windows tunnel service running it against the testbed's
# real proxy servers, and the client's DPAPI token protection. Each test makes a private Wine
# prefix (tests/tunnel_windows/wine_installation.h). Two fixtures are built here with mingw-w64
# for the prefix only, never for the package: a bcryptprimitives.dll for Wine 8, which lacks the
# DLL Go programs take their random numbers from, and the DPAPI probe. Without mingw or Wine a
# test reports itself skipped ("windows-tools-missing"), without the cached Windows core too
# ("real-core-missing").
find_program(NIMBO_REALCORE_MINGW_CC x86_64-w64-mingw32-gcc-posix)
find_program(NIMBO_REALCORE_MINGW_CXX x86_64-w64-mingw32-g++-posix)
find_program(NIMBO_REALCORE_WINE NAMES wine64 wine)
# The tunnel programs' build folder, as tunnel_windows/tests.cmake (included after this file)
# names it; the service test lays out those programs.
set(realcore_windows_tunnel_build "${CMAKE_CURRENT_BINARY_DIR}/tunnel_windows/mingw")
set(realcore_windows_build "${CMAKE_CURRENT_BINARY_DIR}/realcore_windows/mingw")
set(realcore_windows_shim "${realcore_windows_build}/bcryptprimitives.dll")
set(realcore_windows_probe "${realcore_windows_build}/dpapi_probe.exe")
set(realcore_windows_depends)
# As for the tunnel's Wine suite, a sanitized build builds none of this (scripts/test --sanitize).
if(NIMBO_REALCORE_MINGW_CC AND NIMBO_REALCORE_MINGW_CXX AND NIMBO_REALCORE_WINE
   AND NOT NIMBO_SANITIZE)
  add_custom_command(
    OUTPUT "${realcore_windows_shim}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${realcore_windows_build}"
    COMMAND "${NIMBO_REALCORE_MINGW_CC}" -shared -O2 -Wall -Wextra -Werror
            -o "${realcore_windows_shim}" "${CMAKE_CURRENT_LIST_DIR}/bcryptprimitives_shim.c"
            -ladvapi32 -Wl,--kill-at
    DEPENDS "${CMAKE_CURRENT_LIST_DIR}/bcryptprimitives_shim.c"
    COMMENT "Building the Wine prefix's bcryptprimitives.dll" VERBATIM)
  add_custom_command(
    OUTPUT "${realcore_windows_probe}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${realcore_windows_build}"
    COMMAND "${NIMBO_REALCORE_MINGW_CXX}" -std=c++20 -O1 -Wall -Wextra -Wpedantic -Werror
            -DWIN32_LEAN_AND_MEAN -I "${PROJECT_SOURCE_DIR}/app"
            "${CMAKE_CURRENT_LIST_DIR}/dpapi_probe_win.cpp"
            "${PROJECT_SOURCE_DIR}/app/secrets/dpapi_win.cpp" -static -lcrypt32
            -o "${realcore_windows_probe}"
    DEPENDS "${CMAKE_CURRENT_LIST_DIR}/dpapi_probe_win.cpp"
            "${PROJECT_SOURCE_DIR}/app/secrets/dpapi_win.cpp"
            "${PROJECT_SOURCE_DIR}/app/secrets/dpapi.h"
    COMMENT "Cross-building the DPAPI probe" VERBATIM)
  add_custom_target(nimbo_realcore_windows_fixtures
                    DEPENDS "${realcore_windows_shim}" "${realcore_windows_probe}")
  list(APPEND realcore_windows_depends nimbo_realcore_windows_fixtures)
  # Defined by tunnel_windows/tests.cmake under the same condition.
  list(APPEND realcore_windows_depends nimbo_tunnel_windows_programs)
endif()

# role=version=path of the cached cores, Linux (the testbed's real nodes) and Windows.
execute_process(COMMAND "${PROJECT_SOURCE_DIR}/scripts/build-core" --print-dir
                OUTPUT_VARIABLE realcore_windows_cache OUTPUT_STRIP_TRAILING_WHITESPACE)
file(STRINGS "${PROJECT_SOURCE_DIR}/scripts/core-versions" realcore_windows_lines
     REGEX "^[a-z]+ ")
set(realcore_windows_linux "")
set(realcore_windows_cores "")
foreach(line IN LISTS realcore_windows_lines)
  string(REGEX MATCH "^([a-z]+) +([0-9.]+)" _ "${line}")
  set(entry "${CMAKE_MATCH_1}=${CMAKE_MATCH_2}=${realcore_windows_cache}/${CMAKE_MATCH_2}")
  list(APPEND realcore_windows_linux "${entry}/linux-amd64/sing-box")
  list(APPEND realcore_windows_cores "${entry}/windows-amd64/sing-box.exe")
endforeach()
string(REPLACE ";" "\\;" realcore_windows_linux "${realcore_windows_linux}")
string(REPLACE ";" "\\;" realcore_windows_cores "${realcore_windows_cores}")

nimbo_test_folder(realcore_windows LABELS windows windows_build realcore DEPENDS ${realcore_windows_depends})

file(GLOB realcore_windows_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/*_test.cpp")
foreach(source IN LISTS realcore_windows_tests)
  get_filename_component(stem "${source}" NAME_WE)
  set(target realcore_windows_${stem})
  target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/tests/tunnel_windows/wine_installation.cpp"
                                   "${PROJECT_SOURCE_DIR}/tests/tunnel_windows/wine_installation.h")
  if(stem STREQUAL "service_test")
    # The client's own configuration builders write what the service runs.
    target_link_libraries(${target} PRIVATE nimbo_core nimbo_nodes nimbo_core_config)
    # In a network namespace with only loopback (see the test): ctest runs the program through
    # tests/realcore/in-netns.
    set_target_properties(${target} PROPERTIES
                          CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/tests/realcore/in-netns")
  endif()
  set_property(TEST ${target} APPEND PROPERTY ENVIRONMENT
               "NIMBO_WINDOWS_TUNNEL_SUITE=${PROJECT_SOURCE_DIR}/scripts/windows-tunnel-suite"
               "NIMBO_WINDOWS_TUNNEL_BUILD=${realcore_windows_tunnel_build}"
               "NIMBO_REALCORE_CONFIGS=${PROJECT_SOURCE_DIR}/tests/realcore/configs"
               "NIMBO_WINE_BCRYPT_SHIM=${realcore_windows_shim}"
               "NIMBO_DPAPI_PROBE=${realcore_windows_probe}"
               "NIMBO_REAL_CORES=${realcore_windows_linux}"
               "NIMBO_REAL_WINDOWS_CORES=${realcore_windows_cores}")
  # Each Wine step has its own limit inside the test; the lock keeps two Wine prefixes from
  # booting at once on the shared cores.
  set_tests_properties(${target} PROPERTIES TIMEOUT 900
                       SKIP_REGULAR_EXPRESSION "windows-tools-missing;real-core-missing;netns-unavailable"
                       RESOURCE_LOCK nimbo_wine_tunnel_service)
endforeach()
