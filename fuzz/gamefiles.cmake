tolv_add_fuzzer(fuzz_xbe_check SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_xbe_check.cpp LIBS tolv_gamefiles)
tolv_add_fuzzer(fuzz_read_image SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_read_image.cpp LIBS tolv_gamefiles)
tolv_add_fuzzer(fuzz_extract SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_extract.cpp LIBS tolv_gamefiles)
