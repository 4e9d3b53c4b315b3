# Engine setup, portable pieces: built natively with sanitizers and run under Wine too.
tolv_add_gtest(setup_sha256_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/setup_sha256_test.cpp
               LIBS tolv_setup)
tolv_add_gtest(setup_stamp_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/setup_stamp_test.cpp
               LIBS tolv_setup)
tolv_add_gtest(setup_progress_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/setup_progress_test.cpp
               LIBS tolv_setup)
tolv_add_gtest(setup_runner_core_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/setup_runner_core_test.cpp
               LIBS tolv_setup)
