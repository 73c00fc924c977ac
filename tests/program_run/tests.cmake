nimbo_test_folder(program_run LINK nimbo_core)
