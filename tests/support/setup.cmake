# The stand-in for the tools' Python (tests place it as tools/python/python.exe).
if(WIN32)
  add_executable(stand_in_python ${CMAKE_CURRENT_LIST_DIR}/stand_in_python.cpp)
  target_link_options(stand_in_python PRIVATE -municode)
endif()
