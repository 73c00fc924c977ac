# The client for Windows: every source a Windows build compiles, compiled with mingw-w64 against
# Debian's Qt headers (syntax only; a Qt for Windows cannot be built here). Without mingw-w64 the
# check reports itself skipped.
add_test(NAME windows_compile_check
         COMMAND "${CMAKE_CURRENT_LIST_DIR}/compile_check" "${PROJECT_SOURCE_DIR}"
                 "${CMAKE_BINARY_DIR}" "${CMAKE_CURRENT_BINARY_DIR}/windows/compile_check")
# Two compilers at a time over about ninety files: a few minutes on the build machine.
set_tests_properties(windows_compile_check PROPERTIES LABELS "windows" TIMEOUT 1200
                     SKIP_RETURN_CODE 77 PROCESSORS 2)
