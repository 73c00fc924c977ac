# The screens, the tray shell and the runner. The screens load the real QML module over a fake
# backend (tests/ui/support); the exit tests drive the real controller, core and gsettings.
find_package(Qt6 6.4 REQUIRED COMPONENTS Gui Widgets Qml Quick QuickControls2 Test)

add_library(nimbo_ui_test_support STATIC
  "${CMAKE_CURRENT_LIST_DIR}/support/fake_backend.h"
  "${CMAKE_CURRENT_LIST_DIR}/support/fake_backend.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/support/quick_harness.h"
  "${CMAKE_CURRENT_LIST_DIR}/support/quick_harness.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/support/real_client.h"
  "${CMAKE_CURRENT_LIST_DIR}/support/stall_monitor.h"
  "${CMAKE_CURRENT_LIST_DIR}/support/test_tunnel_service.h")
set_target_properties(nimbo_ui_test_support PROPERTIES AUTOMOC ON)
target_include_directories(nimbo_ui_test_support PUBLIC "${CMAKE_CURRENT_LIST_DIR}/support")
target_link_libraries(nimbo_ui_test_support PUBLIC nimbo_test_support nimbo_ui nimbo_uiplugin
                      Qt6::Quick Qt6::Test)
nimbo_test_code(nimbo_ui_test_support)

set(ui_test_env ${NIMBO_TEST_ENV}
  "QT_QUICK_BACKEND=software"
  "NIMBO_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/screenshots"
  "NIMBO_CLIENT_PROGRAM=$<TARGET_FILE:nimbo_client>")
if(TARGET nimbo_standin_core)
  list(APPEND ui_test_env "NIMBO_STANDIN_CORE_PROGRAM=$<TARGET_FILE:nimbo_standin_core>")
endif()
# The walkthrough's TUN mode runs the real tunnel service from a temporary installation.
foreach(program nimbo_tunnel_service nimbo_tunnelctl)
  if(TARGET ${program})
    string(TOUPPER "${program}" variable)
    list(APPEND ui_test_env "${variable}_PROGRAM=$<TARGET_FILE:${program}>")
  endif()
endforeach()

# The benchmark of the UI thread's stalls (bench/ui) runs a session of these tests' kind.
set_property(GLOBAL PROPERTY NIMBO_UI_TEST_ENV "${ui_test_env}")

# Each test program gets its own main (a widget application with the Material style), so the
# shared console main of tests/support is left out.
file(GLOB ui_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/*_test.cpp")
foreach(source IN LISTS ui_tests)
  get_filename_component(stem "${source}" NAME_WE)
  set(target "ui_${stem}")
  add_executable(${target} "${source}" "${CMAKE_CURRENT_LIST_DIR}/support/ui_test_main.cpp")
  set_target_properties(${target} PROPERTIES AUTOMOC ON
                        RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests/ui")
  target_link_libraries(${target} PRIVATE nimbo_ui_test_support nimbo_desktop nimbo_wiring nimbo_network
                        nimbo_core Qt6::Widgets)
  nimbo_test_code(${target})
  add_dependencies(${target} nimbo_client)
  foreach(program nimbo_testbed_service nimbo_standin_core)
    if(TARGET ${program})
      add_dependencies(${target} ${program})
    endif()
  endforeach()
  add_test(NAME ${target} COMMAND ${target})
  set_tests_properties(${target} PROPERTIES ENVIRONMENT "${ui_test_env}" LABELS "ui" TIMEOUT 300)
endforeach()

foreach(test ui_walkthrough_test ui_stall_test)
  if(TARGET ${test} AND TARGET nimbo_tunnel_service AND TARGET nimbo_tunnelctl)
    target_link_libraries(${test} PRIVATE nimbo_tunnel_bridge)
    add_dependencies(${test} nimbo_tunnel_service nimbo_tunnelctl)
  endif()
endforeach()

# Connecting in local proxy mode binds the product's fixed port.
foreach(test ui_exit_cleanup_test ui_walkthrough_test ui_stall_test)
  if(TEST ${test})
    set_tests_properties(${test} PROPERTIES RESOURCE_LOCK port_7897)
  endif()
endforeach()

# The runner's Windows pieces that need no Qt, and its resource script, built with mingw-w64.
find_program(NIMBO_MINGW_CXX x86_64-w64-mingw32-g++-posix)
find_program(NIMBO_MINGW_WINDRES x86_64-w64-mingw32-windres)
if(NIMBO_MINGW_CXX AND NIMBO_MINGW_WINDRES)
  string(REGEX REPLACE "[.+]" "," NIMBO_RUNNER_VERSION_NUMBERS "${NIMBO_RUNNER_VERSION}")
  set(NIMBO_RUNNER_ICON "${PROJECT_SOURCE_DIR}/app/assets/tray/tray_icon.ico")
  set(NIMBO_RUNNER_MANIFEST "${PROJECT_SOURCE_DIR}/runner/nimbo_client.manifest")
  set(runner_win_dir "${CMAKE_CURRENT_BINARY_DIR}/ui/runner_win")
  file(MAKE_DIRECTORY "${runner_win_dir}")
  configure_file("${PROJECT_SOURCE_DIR}/runner/nimbo_client.rc.in" "${runner_win_dir}/nimbo_client.rc"
                 @ONLY)
  set(runner_win_commands "")
  foreach(piece console_win title_bar_theme_win)
    string(APPEND runner_win_commands
           "'${NIMBO_MINGW_CXX}' -std=c++20 -Wall -Wextra -Wpedantic -Werror "
           "-I '${PROJECT_SOURCE_DIR}/runner' -c '${PROJECT_SOURCE_DIR}/runner/${piece}.cpp' "
           "-o '${runner_win_dir}/${piece}.o' && ")
  endforeach()
  string(APPEND runner_win_commands
         "'${NIMBO_MINGW_WINDRES}' '${runner_win_dir}/nimbo_client.rc' -O coff "
         "-o '${runner_win_dir}/nimbo_client.res'")
  add_test(NAME ui_runner_win_pieces_mingw COMMAND sh -c "${runner_win_commands}")
  set_tests_properties(ui_runner_win_pieces_mingw PROPERTIES LABELS "ui;windows;windows_build" TIMEOUT 300)
endif()

# qmllint over every QML file of the screens. Always registered: without qmllint it fails.
find_program(NIMBO_QMLLINT NAMES qmllint qmllint6 HINTS /usr/lib/qt6/bin "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}")
add_test(NAME ui_qmllint
         COMMAND "${CMAKE_COMMAND}" "-DQMLLINT=${NIMBO_QMLLINT}" "-DIMPORT_DIR=${CMAKE_BINARY_DIR}/qml"
                 "-DQML_DIR=${PROJECT_SOURCE_DIR}/app/ui" -P "${CMAKE_CURRENT_LIST_DIR}/qmllint.cmake")
set_tests_properties(ui_qmllint PROPERTIES LABELS "ui;lint" TIMEOUT 300)
