# The stand-in core's own tests run the built program as a child process, found through the
# tests' environment (NIMBO_STANDIN_CORE).
if(TARGET nimbo_standin_core)
  nimbo_test_folder(standin_core LABELS testbed DEPENDS nimbo_standin_core)
  file(GLOB standin_core_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/standin_core/*_test.cpp")
  foreach(source IN LISTS standin_core_tests)
    get_filename_component(stem "${source}" NAME_WE)
    target_link_libraries(standin_core_${stem} PRIVATE nlohmann_json::nlohmann_json)
  endforeach()

  # The Windows build of the stand-in: every source but the POSIX platform file, cross-compiled
  # and statically linked with mingw-w64, warnings as errors.
  find_program(NIMBO_MINGW_CXX x86_64-w64-mingw32-g++-posix)
  if(NIMBO_MINGW_CXX)
    # mingw must see nlohmann's headers without the rest of the host's /usr/include.
    get_target_property(standin_json_includes nlohmann_json::nlohmann_json
                        INTERFACE_INCLUDE_DIRECTORIES)
    set(standin_mingw_includes "${CMAKE_CURRENT_BINARY_DIR}/standin_core/mingw-include")
    file(MAKE_DIRECTORY "${standin_mingw_includes}")
    foreach(dir IN LISTS standin_json_includes)
      if(EXISTS "${dir}/nlohmann/json.hpp" AND NOT EXISTS "${standin_mingw_includes}/nlohmann")
        file(CREATE_LINK "${dir}/nlohmann" "${standin_mingw_includes}/nlohmann" SYMBOLIC)
      endif()
    endforeach()
    add_test(NAME standin_core_mingw_build
             COMMAND "${PROJECT_SOURCE_DIR}/scripts/build-standin-core-windows"
                     "${CMAKE_CURRENT_BINARY_DIR}/standin_core/nimbo_standin_core.exe"
                     "${standin_mingw_includes}")
    set_tests_properties(standin_core_mingw_build PROPERTIES
                         LABELS "standin_core;testbed;windows;windows_build" TIMEOUT 900)
  endif()
endif()
