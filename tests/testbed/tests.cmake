if(TARGET nimbo_testbed_service)
  nimbo_test_folder(testbed LINK PkgConfig::HTTPLIB DEPENDS nimbo_testbed_service)
endif()
