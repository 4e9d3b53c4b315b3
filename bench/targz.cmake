# Tools archive unpacking against GNU tar (bench/targz_bench.sh). Run by hand:
#   cmake --build <native tree> --target bench_targz
# It builds its own release tolv-tool without sanitizers.
if(NOT WIN32)
  add_custom_target(bench_targz COMMAND ${CMAKE_CURRENT_LIST_DIR}/targz_bench.sh USES_TERMINAL)
endif()
