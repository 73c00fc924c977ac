# Warnings are errors for our own code; third-party headers come in as system includes.
# GCC 12 reports maybe-uninitialized falsely through std::variant moves at -O2; it stays a
# warning rather than breaking optimised builds. The Windows compile check uses the same list.
# Clang (the fuzzing build) knows no such warning and would refuse the unknown option.
set(NIMBO_GCC_WARNINGS -Wall -Wextra -Wpedantic -Werror -Wno-missing-field-initializers)
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  list(APPEND NIMBO_GCC_WARNINGS -Wno-error=maybe-uninitialized)
endif()
function(nimbo_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /WX)
  else()
    target_compile_options(${target} PRIVATE ${NIMBO_GCC_WARNINGS})
  endif()
endfunction()

# What every Windows build of ours compiles with: Windows 10 APIs, the wide-character API, and
# <windows.h> without its min/max macros and rarely used parts. The mingw toolchain of the
# Qt-free programs sets the same; the Windows compile check reads this list.
set(NIMBO_WINDOWS_DEFINITIONS _WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE
                              WIN32_LEAN_AND_MEAN NOMINMAX)
if(WIN32)
  add_compile_definitions(${NIMBO_WINDOWS_DEFINITIONS})
endif()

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
  nimbo_use_pch(${name} nimbo_pch)
endfunction()

# Which of the given files a build for a platform compiles: *_win.cpp only on Windows,
# *_linux.cpp only on Linux, *_posix.cpp only on POSIX systems, every other file everywhere.
# The platform is the build's own unless `system` (a CMAKE_SYSTEM_NAME such as "Windows") is
# given; the Windows compile check asks for another platform than the one it runs on.
function(nimbo_select_platform_sources out system)
  if(system STREQUAL "")
    set(system "${CMAKE_SYSTEM_NAME}")
    set(is_windows "${WIN32}")
    set(is_unix "${UNIX}")
  else()
    set(is_windows FALSE)
    set(is_unix TRUE)
    if(system STREQUAL "Windows")
      set(is_windows TRUE)
      set(is_unix FALSE)
    endif()
  endif()
  set(result "")
  foreach(f IN LISTS ARGN)
    get_filename_component(stem "${f}" NAME_WE)
    if(stem MATCHES "_win$")
      if(is_windows)
        list(APPEND result "${f}")
      endif()
    elseif(stem MATCHES "_linux$")
      if(system STREQUAL "Linux")
        list(APPEND result "${f}")
      endif()
    elseif(stem MATCHES "_posix$")
      if(is_unix)
        list(APPEND result "${f}")
      endif()
    else()
      list(APPEND result "${f}")
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# The sources of a folder for this platform (see nimbo_select_platform_sources), and its headers.
function(nimbo_platform_sources out dir)
  file(GLOB all CONFIGURE_DEPENDS "${dir}/*.cpp")
  nimbo_select_platform_sources(result "" ${all})
  file(GLOB headers CONFIGURE_DEPENDS "${dir}/*.h")
  set(${out} ${result} ${headers} PARENT_SCOPE)
endfunction()
