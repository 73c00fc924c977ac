find_package(Qt6 REQUIRED COMPONENTS DBus)
find_package(QCoro6 REQUIRED COMPONENTS DBus)

# A private session bus and a stand-in notification daemon on it, shared by the test programs
# of this folder.
add_library(nimbo_notifications_test_support STATIC
  "${CMAKE_CURRENT_LIST_DIR}/private_session_bus.h"
  "${CMAKE_CURRENT_LIST_DIR}/private_session_bus.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/fake_notification_daemon.h"
  "${CMAKE_CURRENT_LIST_DIR}/fake_notification_daemon.cpp")
set_target_properties(nimbo_notifications_test_support PROPERTIES AUTOMOC ON)
target_link_libraries(nimbo_notifications_test_support PUBLIC nimbo_test_support Qt6::DBus)
nimbo_test_code(nimbo_notifications_test_support)

nimbo_test_folder(notifications LINK nimbo_notifications nimbo_notifications_test_support)
