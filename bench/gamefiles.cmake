# Game files: what reading default.xbe out of a whole-disc image costs as the image grows
# (bench/gamefiles_read.sh), and extraction against cp (bench/gamefiles_extract.sh).
if(NOT WIN32)
  add_executable(bench_gamefiles_read ${CMAKE_CURRENT_LIST_DIR}/gamefiles_read_bench.cpp)
  target_link_libraries(bench_gamefiles_read PRIVATE tolv_fixtures tolv_gamefiles)
endif()
