# The client for Windows: every source a Windows build compiles, compiled with mingw-w64 against
# Debian's Qt headers (syntax only; a Qt for Windows cannot be built here). Without mingw-w64 the
# check reports itself skipped.
add_test(NAME windows_compile_check
         COMMAND "${CMAKE_CURRENT_LIST_DIR}/compile_check" "${PROJECT_SOURCE_DIR}"
                 "${CMAKE_BINARY_DIR}" "${CMAKE_CURRENT_BINARY_DIR}/windows/compile_check")
# One compiler a core over about ninety files, each compiled again only when it or a header it
# reads changed (a Ninja build kept in the build tree, and ccache across build trees).
set_tests_properties(windows_compile_check PROPERTIES LABELS "windows;windows_build" TIMEOUT 1200
                     SKIP_RETURN_CODE 77)

# The folder and zip a Windows user receives (scripts/package-windows), laid out into the build
# tree and checked for each way the proxy core can be found. Its own mingw build folder in the
# build tree, so that later runs only relink what changed.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME windows_package_layout
         COMMAND "${Python3_EXECUTABLE}" "${CMAKE_CURRENT_LIST_DIR}/package_layout_test.py"
                 "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_BINARY_DIR}/windows/package")
set_tests_properties(windows_package_layout PROPERTIES LABELS "windows;windows_build" TIMEOUT 1200
                     SKIP_RETURN_CODE 77 PROCESSORS 2)
