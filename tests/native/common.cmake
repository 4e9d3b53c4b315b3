tolv_add_gtest(common_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/common_test.cpp LIBS tolv_common)
