tolv_add_gtest(launcher_game_choice_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/launcher_game_choice_test.cpp
  LIBS tolv_launcher tolv_gamefiles tolv_ui_driver tolv_common)
tolv_add_gtest(launcher_settings_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/launcher_settings_test.cpp
  LIBS tolv_launcher tolv_common)
