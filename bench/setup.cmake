# Engine setup: file digest throughput against sha256sum (bench/setup_sha256.sh builds this in
# an optimised tree without sanitizers and runs it on a 512 MB file).
if(NOT WIN32)
  add_executable(bench_setup_sha256 ${CMAKE_CURRENT_LIST_DIR}/setup_sha256.cpp)
  target_link_libraries(bench_setup_sha256 PRIVATE tolv_setup)
endif()
