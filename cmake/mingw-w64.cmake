# Cross-building the Qt-free Windows programs with mingw-w64 (the posix thread model, for
# std::thread and std::mutex): cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake ...
# scripts/build-windows uses it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(NIMBO_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${NIMBO_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NIMBO_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${NIMBO_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${NIMBO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 8 and later (PROC_THREAD_ATTRIBUTE_HANDLE_LIST, CancelIoEx, GetNamedPipeClientProcessId).
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN
                        NOMINMAX)
# Self-contained programs: no libstdc++/libgcc/winpthread DLLs to ship next to them (or to find
# under Wine).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
