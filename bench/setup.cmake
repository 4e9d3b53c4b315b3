# Engine setup: file digest throughput against the compute limit and the old 64 KiB loop
# (bench/setup_sha256.sh builds this natively without sanitizers, and for Windows).
add_executable(bench_setup_sha256 ${CMAKE_CURRENT_LIST_DIR}/setup_sha256.cpp)
target_link_libraries(bench_setup_sha256 PRIVATE tolv_setup)
