nimbo_test_folder(text LINK nimbo_text)
