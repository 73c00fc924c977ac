# The Windows ends of the tunnel's request channel (pipe server, pipe client, elevation), which are
# plain C++ over a table of Win32 calls, run here against a double of those calls that enforces
# what the Windows documentation requires and Wine does not.
nimbo_test_folder(windows_contracts LABELS windows LINK nimbo_tunnel_host)

file(GLOB windows_contract_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/*_test.cpp")
foreach(source IN LISTS windows_contract_tests)
  get_filename_component(stem "${source}" NAME_WE)
  target_sources(windows_contracts_${stem} PRIVATE "${CMAKE_CURRENT_LIST_DIR}/strict_windows.cpp"
                                                   "${CMAKE_CURRENT_LIST_DIR}/strict_windows.h")
endforeach()
