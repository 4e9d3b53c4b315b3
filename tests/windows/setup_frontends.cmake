# The setup pipeline in-process, against loopback servers and the stand-in Python.
tolv_add_gtest(setup_pipeline_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/setup_pipeline_test.cpp
               LIBS tolv_setup tolv_gamefiles tolv_tools_release tolv_fixtures tolv_loopback_server
               TIMEOUT 300)
target_compile_definitions(setup_pipeline_test PRIVATE
  TOLV_STAND_IN_PYTHON="$<TARGET_FILE:stand_in_python>")
add_dependencies(setup_pipeline_test stand_in_python)
# The setup window under Wine + Xvfb, with software OpenGL.
tolv_add_gtest(setup_window_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/setup_window_test.cpp
               LIBS tolv_setup_window tolv_fixtures TIMEOUT 300)
target_compile_definitions(setup_window_test PRIVATE
  TOLV_STAND_IN_PYTHON="$<TARGET_FILE:stand_in_python>")
add_dependencies(setup_window_test stand_in_python)

# The same window on a 2.1 context: Mesa refuses the 3.0 request when told it has only 2.1.
add_test(NAME setup_window_test_gl21
         COMMAND setup_window_test --gtest_color=no --gtest_filter=SetupWindowTest.OldOpenGlStillDraws)
set_tests_properties(setup_window_test_gl21 PROPERTIES TIMEOUT 120
  ENVIRONMENT "MESA_GL_VERSION_OVERRIDE=2.1")

# No display at all: one line on stderr, then the console's dialogue.
add_test(NAME setup_window_test_no_display
         COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/run_without_display.sh
                 ${CMAKE_BINARY_DIR}/wineprefix-nodisplay $<TARGET_FILE:setup_window_test>
                 --gtest_color=no --gtest_filter=SetupWindowNoDisplay.*)
set_tests_properties(setup_window_test_no_display PROPERTIES TIMEOUT 120)
