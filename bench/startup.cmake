# Start-up benchmark (Windows): TOLV-PC.exe against the least a launcher can be.
if(WIN32)
  add_executable(bare_launch ${CMAKE_CURRENT_LIST_DIR}/bare_launch.cpp)
  target_link_options(bare_launch PRIVATE -municode)
  add_executable(startup_bench ${CMAKE_CURRENT_LIST_DIR}/startup_bench.cpp)
  target_link_options(startup_bench PRIVATE -municode)
endif()
