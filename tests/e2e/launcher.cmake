# End-to-end runs of the real TOLV-PC.exe under Wine, driven through the UI driver.
tolv_add_gtest(launcher_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/launcher_e2e.cpp
          ${CMAKE_CURRENT_LIST_DIR}/launcher_entry_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/launcher_launch_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/launcher_game_test.cpp
  LIBS tolv_ui_driver tolv_fixtures
  TIMEOUT 900)
target_compile_definitions(launcher_e2e_test PRIVATE
  TOLV_PC_EXE="$<TARGET_FILE:TOLV-PC>" STAND_IN_ENGINE_EXE="$<TARGET_FILE:stand_in_engine>")
add_dependencies(launcher_e2e_test TOLV-PC stand_in_engine)
