# The real TOLV-PC.exe given disc images, under Wine through the UI driver.
tolv_add_gtest(unpack_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/launcher_e2e.cpp
          ${CMAKE_CURRENT_LIST_DIR}/unpack_e2e_test.cpp
  LIBS tolv_ui_unpack tolv_fixtures
  TIMEOUT 900)
target_compile_definitions(unpack_e2e_test PRIVATE
  TOLV_PC_EXE="$<TARGET_FILE:TOLV-PC>" STAND_IN_ENGINE_EXE="$<TARGET_FILE:stand_in_engine>")
add_dependencies(unpack_e2e_test TOLV-PC stand_in_engine)
