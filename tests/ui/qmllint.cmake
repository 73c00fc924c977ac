# Lints every QML file of the screens against the module the build generated (its qmldir and
# qmltypes) and fails on any warning, and when qmllint itself is missing: a check that cannot run
# must not pass. Run by ctest as ui_qmllint with -DQMLLINT=... -DIMPORT_DIR=... -DQML_DIR=...
if(NOT QMLLINT OR NOT EXISTS "${QMLLINT}")
  message(FATAL_ERROR "qmllint not found (Debian package qt6-declarative-dev-tools)")
endif()
if(NOT EXISTS "${IMPORT_DIR}/Nimbo/Ui/qmldir")
  message(FATAL_ERROR "${IMPORT_DIR}/Nimbo/Ui/qmldir is missing: build nimbo_ui first")
endif()
file(GLOB_RECURSE files "${QML_DIR}/*.qml")
list(SORT files)
if(NOT files)
  message(FATAL_ERROR "no QML files under ${QML_DIR}")
endif()
execute_process(COMMAND "${QMLLINT}" -I "${IMPORT_DIR}" ${files}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
string(REGEX MATCHALL "(^|\n)Warning: " warnings "${output}")
list(LENGTH warnings count)
if(NOT result EQUAL 0 OR count GREATER 0)
  message("${output}")
  message(FATAL_ERROR "qmllint: ${count} warning(s), exit code ${result}")
endif()
list(LENGTH files checked)
message(STATUS "qmllint: ${checked} files, no warnings")
