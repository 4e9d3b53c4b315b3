# Tool downloads under Wine against the scripted loopback server (127.0.0.1 only).
tolv_add_gtest(download_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/download_test.cpp
               LIBS tolv_setup tolv_common tolv_loopback_server TIMEOUT 300)
