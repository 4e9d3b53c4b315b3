# The whole first start of a kit release under Wine: a test build of TOLV-PC.exe whose tool
# table points at loopback servers run by the test (everything else is the product's).
get_target_property(TOLV_PC_LIBS TOLV-PC LINK_LIBRARIES)
add_executable(TOLV-PC-loopback WIN32 ${PROJECT_SOURCE_DIR}/launcher/main.cpp
               ${CMAKE_CURRENT_LIST_DIR}/../support/loopback_run_setup.cpp
               ${PROJECT_SOURCE_DIR}/resources/tolv.rc)
target_link_libraries(TOLV-PC-loopback PRIVATE ${TOLV_PC_LIBS})
target_link_options(TOLV-PC-loopback PRIVATE -municode -mwindows)
tolv_product_target(TOLV-PC-loopback)

tolv_add_gtest(setup_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/setup_e2e_test.cpp
               LIBS tolv_ui_driver tolv_fixtures tolv_tools_release tolv_loopback_server
               TIMEOUT 900)
target_compile_definitions(setup_e2e_test PRIVATE
  TOLV_PC_LOOPBACK_EXE="$<TARGET_FILE:TOLV-PC-loopback>"
  STAND_IN_ENGINE_EXE="$<TARGET_FILE:stand_in_engine>"
  TOLV_STAND_IN_PYTHON="$<TARGET_FILE:stand_in_python>")
add_dependencies(setup_e2e_test TOLV-PC-loopback stand_in_engine stand_in_python)
