# Engine setup: the build script's output lines, key=value stamp files, and the two SHA-256
# block functions against each other.
tolv_add_fuzzer(fuzz_build_lines SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_build_lines.cpp LIBS tolv_setup tolv_common)
tolv_add_fuzzer(fuzz_key_value SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_key_value.cpp LIBS tolv_setup tolv_common)
tolv_add_fuzzer(fuzz_sha256 SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_sha256.cpp LIBS tolv_setup tolv_common)
