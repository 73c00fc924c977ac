nimbo_test_folder(nodes LINK nimbo_nodes)
