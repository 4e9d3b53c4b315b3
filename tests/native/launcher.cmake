tolv_add_gtest(launcher_core_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/launcher_settings_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/launcher_run_logs_test.cpp
  LIBS tolv_launcher_core tolv_launch_core)
