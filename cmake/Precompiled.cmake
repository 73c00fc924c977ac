# Precompiled headers: the standard library, Qt Core, QCoro and nlohmann/json, which nearly every
# source of the tree includes, parsed once per build instead of once per source.
#
# Three donors, each a static library that compiles nothing but its header:
#   nimbo_pch        the client's Qt code (app/, cli/, runner/): standard library, Qt Core, QCoro,
#                    nlohmann/json
#   nimbo_test_pch   the tests: the same plus GoogleTest and GoogleMock, built with the tests'
#                    optimisation level
#   nimbo_plain_pch  the Qt-free code (tunnel_link/, tunnel_service/): standard library and
#                    nlohmann/json
# A target takes a donor's header with nimbo_use_pch(target donor) and must build with our
# warnings (nimbo_warnings), as the donor does; it then links the donor's dependencies too, so that it still compiles where the compiler refuses the precompiled file and
# reads the headers as text. GCC refuses it (-Winvalid-pch, an error with our -Werror) when a
# macro that the headers test differs between the donor and the user; QT_NO_KEYWORDS is therefore
# defined for the whole tree, and no header here tests a QT_<MODULE>_LIB macro.
#
# Only GCC builds of this machine use them. The fuzzing build (clang) reads the headers as text:
# clang writes the build folder's path into a precompiled header, so its users would never hit
# ccache in another build folder, which costs more than the header saves. The cross builds,
# clang-tidy and the Windows compile check read them as text too, which is also what keeps every
# source including what it uses. NIMBO_PRECOMPILED_HEADERS=OFF turns them off.
option(NIMBO_PRECOMPILED_HEADERS "Precompile the headers most sources include (GCC builds)" ON)
set(NIMBO_PCH_ENABLED FALSE)
if(NIMBO_PRECOMPILED_HEADERS AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT CMAKE_CROSSCOMPILING)
  set(NIMBO_PCH_ENABLED TRUE)
endif()

# GCC 12 forgets, for code read from a precompiled header, that it comes from a system header:
# its false reports of out-of-bounds copies in std::string's own inlined code (operator+ on a
# temporary), which it keeps quiet about when the same header is read as text, would fail the
# build. These four warnings are the ones it makes of them; real out-of-bounds accesses are the
# sanitizer suite's to find (scripts/test --sanitize).
if(NIMBO_PCH_ENABLED AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND NIMBO_GCC_WARNINGS -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread
       -Wno-restrict)
endif()

set(NIMBO_PCH_STD_HEADERS <algorithm> <chrono> <functional> <map> <memory> <optional> <string>
                          <string_view> <utility> <vector>)
set(NIMBO_PCH_QT_HEADERS <QByteArray> <QCoreApplication> <QDateTime> <QHash> <QList>
                         <QLoggingCategory> <QMap> <QObject> <QPointer> <QProcess> <QString>
                         <QStringList> <QTimer> <QVariant> <QCoroTask>)

# nimbo_pch_donor(name HEADERS ... LINK ... [OPTIONS ...])
function(nimbo_pch_donor name)
  cmake_parse_arguments(ARG "" "" "HEADERS;LINK;OPTIONS" ${ARGN})
  add_library(${name}_deps INTERFACE)
  target_link_libraries(${name}_deps INTERFACE ${ARG_LINK})
  target_compile_options(${name}_deps INTERFACE ${ARG_OPTIONS})
  if(NOT NIMBO_PCH_ENABLED)
    return()
  endif()
  set(source "${CMAKE_BINARY_DIR}/pch/${name}.cpp")
  file(CONFIGURE OUTPUT "${source}"
       CONTENT "// Compiles only the precompiled header of ${name}.\n")
  add_library(${name} STATIC "${source}")
  target_link_libraries(${name} PRIVATE ${name}_deps)
  target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
  # The users' warnings too: -Wpedantic changes what the compiler predefines.
  nimbo_warnings(${name})
endfunction()

# nimbo_use_pch(target donor): the target's sources start with the donor's precompiled header.
function(nimbo_use_pch target donor)
  target_link_libraries(${target} PRIVATE ${donor}_deps)
  if(TARGET ${donor})
    target_precompile_headers(${target} REUSE_FROM ${donor})
  endif()
endfunction()
