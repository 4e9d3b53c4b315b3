# The tools archive unpacker: whole archives into an in-memory sink, and the pax record reader.
tolv_add_fuzzer(fuzz_targz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_targz.cpp LIBS tolv_setup tolv_common)
tolv_add_fuzzer(fuzz_pax SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_pax.cpp LIBS tolv_setup tolv_common)
