# Where `cmake --install` (and so the Debian package) puts things. The programs live together in
# one private folder, because the runner, the command line and the tunnel service each find the
# others and the core beside themselves; bin/ holds links to the two that users start.
include(GNUInstallDirs)

set(NIMBO_INSTALL_PROGRAM_DIR "${CMAKE_INSTALL_LIBEXECDIR}/nimbo-client")
# The core where both the client and the tunnel service look for it: inside the program folder.
set(NIMBO_INSTALL_CORE_DIR "${NIMBO_INSTALL_PROGRAM_DIR}/vendor/sing-box/linux/x64")
# systemd reads packaged units under the prefix's lib/systemd/system (/usr/lib/... for /usr).
set(NIMBO_INSTALL_UNIT_DIR "lib/systemd/system")

# The way from the program folder to the unit folder, which the service needs to recognise the
# unit its package ships.
if(NOT IS_ABSOLUTE "${NIMBO_INSTALL_PROGRAM_DIR}")
  file(RELATIVE_PATH NIMBO_PACKAGED_UNIT_FROM_PROGRAM "/prefix/${NIMBO_INSTALL_PROGRAM_DIR}"
       "/prefix/${NIMBO_INSTALL_UNIT_DIR}")
endif()

set(NIMBO_PACKAGE_CORE "" CACHE FILEPATH
    "Core program (sing-box for Linux x64) to install with the client; empty installs none")
set(NIMBO_PACKAGE_CORE_LICENSE "" CACHE FILEPATH
    "Licence text of NIMBO_PACKAGE_CORE, shipped beside it (required when a core is installed)")
