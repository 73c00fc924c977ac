# Lists what a Windows build of the client compiles, for the Windows compile check:
#   cmake -DSOURCE_DIR=<repository> -DSOURCES_OUT=<file> -DFLAGS_OUT=<file> -P WindowsCompileSources.cmake
# SOURCES_OUT receives every C++ source of app/, cli/ and runner/ that a Windows build takes, one
# a line, chosen by the same rule the build uses (nimbo_select_platform_sources), so a new file is
# checked as soon as it exists. FLAGS_OUT receives the Windows definitions and the warning flags
# of our targets, one a line.
cmake_minimum_required(VERSION 3.25)
foreach(required SOURCE_DIR SOURCES_OUT FLAGS_OUT)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "WindowsCompileSources.cmake needs -D${required}=...")
  endif()
endforeach()
include("${CMAKE_CURRENT_LIST_DIR}/NimboHelpers.cmake")

# Every folder of the three trees that holds sources of its own.
file(GLOB_RECURSE candidates LIST_DIRECTORIES false "${SOURCE_DIR}/app/*.cpp"
     "${SOURCE_DIR}/cli/*.cpp" "${SOURCE_DIR}/runner/*.cpp")
nimbo_select_platform_sources(sources "Windows" ${candidates})
list(SORT sources)
list(JOIN sources "\n" sources_text)
file(WRITE "${SOURCES_OUT}" "${sources_text}\n")

set(flags ${NIMBO_GCC_WARNINGS})
foreach(definition IN LISTS NIMBO_WINDOWS_DEFINITIONS)
  list(APPEND flags "-D${definition}")
endforeach()
list(JOIN flags "\n" flags_text)
file(WRITE "${FLAGS_OUT}" "${flags_text}\n")
