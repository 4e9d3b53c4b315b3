tolv_add_gtest(setup_frontends_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/setup_frontends_test.cpp
               ${PROJECT_SOURCE_DIR}/setup/glide.cpp ${PROJECT_SOURCE_DIR}/setup/setup_screens.cpp
               LIBS tolv_common)
