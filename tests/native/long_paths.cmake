# A disc image and a tools archive unpacked far below the old 260-unit limit, and the tools
# tree measured and removed there (natively, and under Wine through the long form).
set(TOLV_LONG_PATH_LIBS tolv_fixtures tolv_gamefiles tolv_setup tolv_common)
tolv_add_gtest(long_paths_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/long_paths_test.cpp
               LIBS ${TOLV_LONG_PATH_LIBS})
add_dependencies(long_paths_test targz_fixtures)
target_compile_definitions(long_paths_test PRIVATE TOLV_TARGZ_FIXTURES="${CMAKE_CURRENT_BINARY_DIR}/targz_fixtures")
