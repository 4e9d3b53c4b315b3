tolv_add_gtest(setup_frontends_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/setup_frontends_test.cpp
               LIBS tolv_setup)
# The console's dialogue against stand-ins for the pipeline, stamp and cleanup (in the test).
tolv_add_gtest(setup_console_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/setup_console_test.cpp
               ${PROJECT_SOURCE_DIR}/setup/console_setup.cpp ${PROJECT_SOURCE_DIR}/setup/glide.cpp
               LIBS tolv_common)
