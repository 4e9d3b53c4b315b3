# Engine setup, Windows pieces (run under Wine in the test command).
tolv_add_gtest(setup_cleanup_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/setup_cleanup_test.cpp
               LIBS tolv_setup)
tolv_add_gtest(setup_runner_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/setup_runner_test.cpp
               LIBS tolv_setup TIMEOUT 120)
target_compile_definitions(setup_runner_test PRIVATE STAND_IN_PYTHON_EXE="$<TARGET_FILE:stand_in_python>")
add_dependencies(setup_runner_test stand_in_python)
