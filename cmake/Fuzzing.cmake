# The fuzzing build (-DNIMBO_FUZZ=ON, configured by scripts/fuzz in build-fuzz): clang with
# libFuzzer. Included before the libraries are added, so every library of this build carries the
# fuzzer's coverage hooks and the address and undefined-behaviour checks; the fuzz targets in
# tests/fuzz add libFuzzer's main when they link.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "NIMBO_FUZZ needs clang (libFuzzer); this build uses ${CMAKE_CXX_COMPILER_ID}")
endif()

include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS "-fsanitize=fuzzer")
check_cxx_source_compiles([=[
#include <cstddef>
#include <cstdint>
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }
]=] NIMBO_HAVE_LIBFUZZER)
unset(CMAKE_REQUIRED_FLAGS)
if(NOT NIMBO_HAVE_LIBFUZZER)
  message(FATAL_ERROR "clang cannot link libFuzzer: install Debian's libclang-rt-N-dev for clang-N")
endif()

# Undefined behaviour ends the run like a crash, so the fuzzer keeps the input that shows it.
set(NIMBO_SANITIZERS address,undefined)
add_compile_options(-fsanitize=fuzzer-no-link,${NIMBO_SANITIZERS}
                    -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
add_link_options(-fsanitize=${NIMBO_SANITIZERS})
