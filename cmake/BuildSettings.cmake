# Build-time settings of the client, turned into one generated header:
# ${PROJECT_BINARY_DIR}/generated/nimbo/build_settings.h

set(NIMBO_DEFAULT_BASE_URL "https://portal.nimbo.example" CACHE STRING
    "Default base URL of the subscription service; its host is the service domain")
set(NIMBO_LEGACY_HOSTS "203.0.113.10;203.0.113.11" CACHE STRING
    "Retired server addresses that are replaced by the default base URL")
set(NIMBO_FALLBACK_SERVER_ADDRESSES "198.51.100.20" CACHE STRING
    "Fallback server addresses; the first one gets a direct /32 route rule")
set(NIMBO_RULESET_BASE_URL "https://download.nimbo.example/rules" CACHE STRING
    "Base URL of the geosite-cn.srs and geoip-cn.srs rule sets")
set(NIMBO_APP_VERSION_REPORTED "2.68.7" CACHE STRING "Version sent at device registration")
set(NIMBO_APP_VERSION_SHOWN "2.68.1" CACHE STRING "Version shown in the settings card")
set(NIMBO_RUNNER_VERSION "2.68.9+63" CACHE STRING "Version of the runner program")
set(SING_BOX_PATH "" CACHE STRING "Fixed path of the core program, when a build sets one")
set(NIMBO_EXTRA_CA_FILE "" CACHE FILEPATH
    "PEM appended to the shipped root bundle (test and demo builds add the testbed CA)")

if(NOT NIMBO_DEFAULT_BASE_URL MATCHES "^https?://[^/]+")
  message(FATAL_ERROR "NIMBO_DEFAULT_BASE_URL must be an http(s) origin: ${NIMBO_DEFAULT_BASE_URL}")
endif()
string(REGEX REPLACE "^[A-Za-z]+://([^/:]+|\\[[^]]+\\]).*$" "\\1" NIMBO_SERVICE_DOMAIN
       "${NIMBO_DEFAULT_BASE_URL}")

# Turns a CMake list into the initialiser text of a C++ array and its length.
function(_nimbo_cxx_string_list prefix)
  set(items "")
  foreach(item IN LISTS ARGN)
    list(APPEND items "\"${item}\"")
  endforeach()
  list(JOIN items ", " joined)
  list(LENGTH items count)
  set(${prefix}_CXX "${joined}" PARENT_SCOPE)
  set(${prefix}_COUNT ${count} PARENT_SCOPE)
endfunction()
_nimbo_cxx_string_list(NIMBO_LEGACY_HOSTS ${NIMBO_LEGACY_HOSTS})
_nimbo_cxx_string_list(NIMBO_FALLBACK_SERVER_ADDRESSES ${NIMBO_FALLBACK_SERVER_ADDRESSES})

set(NIMBO_GENERATED_DIR "${PROJECT_BINARY_DIR}/generated")
configure_file("${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in"
               "${NIMBO_GENERATED_DIR}/nimbo/build_settings.h" @ONLY)
add_library(nimbo_build_settings INTERFACE)
target_include_directories(nimbo_build_settings INTERFACE "${NIMBO_GENERATED_DIR}")

# The shipped root bundle: the system's CA bundle plus the optional extra PEM.
set(_system_bundle "/etc/ssl/certs/ca-certificates.crt")
set(NIMBO_CA_BUNDLE "${NIMBO_GENERATED_DIR}/assets/ca/cacert.pem")
set(_bundle "")
if(EXISTS "${_system_bundle}")
  file(READ "${_system_bundle}" _bundle)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_system_bundle}")
endif()
if(NIMBO_EXTRA_CA_FILE)
  if(NOT EXISTS "${NIMBO_EXTRA_CA_FILE}")
    message(FATAL_ERROR "NIMBO_EXTRA_CA_FILE does not exist: ${NIMBO_EXTRA_CA_FILE}")
  endif()
  file(READ "${NIMBO_EXTRA_CA_FILE}" _extra)
  string(APPEND _bundle "\n${_extra}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${NIMBO_EXTRA_CA_FILE}")
endif()
file(CONFIGURE OUTPUT "${NIMBO_CA_BUNDLE}" CONTENT "${_bundle}")
