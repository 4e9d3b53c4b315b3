tolv_add_gtest(gamefiles_find_image_test
               SOURCES ${CMAKE_CURRENT_LIST_DIR}/gamefiles_find_image_test.cpp
               LIBS tolv_fixtures tolv_gamefiles)
