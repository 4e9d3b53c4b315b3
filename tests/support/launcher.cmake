# The UI driver every Windows end-to-end test links, and the stand-in engine.
if(WIN32)
  add_library(tolv_ui_driver STATIC ${CMAKE_CURRENT_LIST_DIR}/ui_driver.cpp)
  target_include_directories(tolv_ui_driver PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(tolv_ui_driver PUBLIC user32 gdi32)

  add_executable(stand_in_engine ${CMAKE_CURRENT_LIST_DIR}/stand_in_engine.cpp)
  target_link_options(stand_in_engine PRIVATE -municode)
  target_link_libraries(stand_in_engine PRIVATE shell32)
endif()

if(WIN32)
  # scripts/demo.sh's hands.
  add_executable(demo_run ${CMAKE_CURRENT_LIST_DIR}/demo_run.cpp)
  target_link_options(demo_run PRIVATE -municode)
  target_link_libraries(demo_run PRIVATE tolv_ui_driver advapi32)
endif()
