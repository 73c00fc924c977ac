nimbo_test_folder(core LINK nimbo_core)

# The process controller runs the stand-in core (NIMBO_STANDIN_CORE of the tests' environment),
# which serves the fixed local port 7897.
if(TARGET nimbo_standin_core AND TARGET core_process_controller_test)
  add_dependencies(core_process_controller_test nimbo_standin_core)
  set_tests_properties(core_process_controller_test PROPERTIES RESOURCE_LOCK port_7897)
endif()
