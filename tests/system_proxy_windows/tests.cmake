# WindowsSystemProxy against Wine's real reg.exe in a private prefix.
nimbo_test_folder(sing_box_windows LINK nimbo_core LABELS windows)
