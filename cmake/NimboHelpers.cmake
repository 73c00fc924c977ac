# Warnings are errors for our own code; third-party headers come in as system includes.
function(nimbo_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /WX)
  else()
    # GCC 12 reports maybe-uninitialized falsely through std::variant moves at -O2; it stays a
    # warning rather than breaking optimised builds.
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror
                                             -Wno-missing-field-initializers
                                             -Wno-error=maybe-uninitialized)
  endif()
endfunction()

# nimbo_library(name SOURCES ... [QT]) — one static library of the client.
function(nimbo_library name)
  cmake_parse_arguments(ARG "QT" "" "SOURCES;LINK" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/app")
  target_link_libraries(${name} PUBLIC nimbo_build_settings ${ARG_LINK})
  if(ARG_QT)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  endif()
  nimbo_warnings(${name})
endfunction()

# The sources of a folder for this platform: *.cpp, where *_win.cpp is taken only on Windows
# and *_linux.cpp / *_posix.cpp only on Linux / POSIX.
function(nimbo_platform_sources out dir)
  file(GLOB all CONFIGURE_DEPENDS "${dir}/*.cpp")
  set(result "")
  foreach(f IN LISTS all)
    get_filename_component(stem "${f}" NAME_WE)
    if(stem MATCHES "_win$")
      if(WIN32)
        list(APPEND result "${f}")
      endif()
    elseif(stem MATCHES "_linux$")
      if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
        list(APPEND result "${f}")
      endif()
    elseif(stem MATCHES "_posix$")
      if(UNIX)
        list(APPEND result "${f}")
      endif()
    else()
      list(APPEND result "${f}")
    endif()
  endforeach()
  file(GLOB headers CONFIGURE_DEPENDS "${dir}/*.h")
  set(${out} ${result} ${headers} PARENT_SCOPE)
endfunction()
