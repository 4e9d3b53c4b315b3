# The unpack window's part of the UI driver.
if(WIN32)
  add_library(tolv_ui_unpack STATIC ${CMAKE_CURRENT_LIST_DIR}/ui_driver_unpack.cpp)
  target_link_libraries(tolv_ui_unpack PUBLIC tolv_ui_driver comctl32)
endif()
