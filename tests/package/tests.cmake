# The installation and the Debian package: the desktop entry and metainfo against their
# validators, and the package installed into this machine, run, and purged again (root only;
# it holds the lock on the machine's package set).
set(package_dir "${CMAKE_CURRENT_LIST_DIR}")

add_test(NAME package_desktop_files
         COMMAND "${package_dir}/validate_files.sh" "${PROJECT_SOURCE_DIR}/packaging"
                 "${CMAKE_BINARY_DIR}/packaging/generated")
set_tests_properties(package_desktop_files PROPERTIES LABELS package SKIP_RETURN_CODE 77)

add_test(NAME package_install_remove
         COMMAND "${package_dir}/install_remove.sh" "${CMAKE_BINARY_DIR}")
set_tests_properties(package_install_remove PROPERTIES LABELS package
                     RESOURCE_LOCK system_packages SKIP_RETURN_CODE 77 TIMEOUT 900)
