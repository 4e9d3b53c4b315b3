# Setup window frame time and CPU use under Wine + Xvfb (bench/setup_window.sh runs it).
if(WIN32)
  add_executable(bench_setup_window ${CMAKE_CURRENT_LIST_DIR}/setup_window_bench.cpp)
  target_link_libraries(bench_setup_window PRIVATE tolv_setup_window)
endif()
