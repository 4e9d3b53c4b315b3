# The unpack window in-process, with a second thread acting through the UI driver.
tolv_add_gtest(unpack_window_test
               SOURCES ${CMAKE_CURRENT_LIST_DIR}/unpack_window_test.cpp
               LIBS tolv_unpack_window tolv_ui_unpack tolv_fixtures
               TIMEOUT 300)
