tolv_add_gtest(gamefiles_xbe_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/gamefiles_xbe_test.cpp
               LIBS tolv_fixtures tolv_gamefiles)
tolv_add_gtest(gamefiles_image_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/gamefiles_image_test.cpp
               LIBS tolv_fixtures tolv_gamefiles)
tolv_add_gtest(gamefiles_extract_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/gamefiles_extract_test.cpp
               LIBS tolv_fixtures tolv_gamefiles)
