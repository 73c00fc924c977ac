nimbo_test_folder(text LINK nimbo_text nimbo_tunnel_link)

# No Chinese text is written in the client's code outside its text table.
add_test(NAME text_no_literals_outside_the_table
         COMMAND "${PROJECT_SOURCE_DIR}/scripts/check-texts" --root "${PROJECT_SOURCE_DIR}"
                 --allow "${CMAKE_CURRENT_LIST_DIR}/cjk_allowed.txt")
set_tests_properties(text_no_literals_outside_the_table PROPERTIES LABELS "text")
