# Tool downloads under Wine against the scripted loopback server (127.0.0.1 only).
tolv_add_gtest(download_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/download_test.cpp
               LIBS tolv_setup tolv_common tolv_loopback_server TIMEOUT 300)

# HTTPS with a test CA that the test adds to the Wine prefix's CurrentUser Root store; the
# server runs natively (Python's ssl), started and stopped by the script.
tolv_add_gtest(download_https_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/download_https_test.cpp
               LIBS tolv_setup tolv_common crypt32 TIMEOUT 300)
add_test(NAME download_https COMMAND ${CMAKE_CURRENT_LIST_DIR}/download_https.sh
         $<TARGET_FILE:download_https_test> ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh)
set_tests_properties(download_https PROPERTIES TIMEOUT 300)
# The binary alone has no server to talk to: it runs only through the script above.
set_tests_properties(download_https_test PROPERTIES DISABLED TRUE)
