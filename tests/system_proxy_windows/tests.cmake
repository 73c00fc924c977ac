# WindowsSystemProxy against Wine's real reg.exe in a private prefix.
nimbo_test_folder(system_proxy_windows LINK nimbo_core LABELS windows)
