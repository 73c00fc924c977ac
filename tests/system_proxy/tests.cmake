nimbo_test_folder(system_proxy LINK nimbo_core)
