# Engine setup, Windows pieces (run under Wine in the test command).
tolv_add_gtest(setup_cleanup_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/setup_cleanup_test.cpp
               LIBS tolv_setup)
