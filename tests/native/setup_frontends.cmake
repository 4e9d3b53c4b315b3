tolv_add_gtest(setup_frontends_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/setup_frontends_test.cpp
               LIBS tolv_setup)
