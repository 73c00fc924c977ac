nimbo_test_folder(json LINK nimbo_json)
