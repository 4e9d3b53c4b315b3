# Start-up benchmark (Windows): TOLV-PC.exe against a bare CreateProcessW launcher.
if(WIN32)
  add_executable(bare_launch WIN32 ${CMAKE_CURRENT_LIST_DIR}/bare_launch.cpp)
  target_link_options(bare_launch PRIVATE -municode -mwindows)
  target_link_libraries(bare_launch PRIVATE shell32)
  add_executable(bare_launch_imports WIN32 ${CMAKE_CURRENT_LIST_DIR}/bare_launch.cpp)
  target_compile_definitions(bare_launch_imports PRIVATE TOLV_SAME_IMPORTS)
  target_link_options(bare_launch_imports PRIVATE -municode -mwindows)
  target_link_libraries(bare_launch_imports PRIVATE shell32 comctl32 ole32 oleaut32 setupapi winhttp winmm
                        imm32 version opengl32 advapi32 gdi32)
  add_executable(startup_bench ${CMAKE_CURRENT_LIST_DIR}/startup_bench.cpp)
  target_link_options(startup_bench PRIVATE -municode)
endif()
