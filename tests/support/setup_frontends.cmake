# A build-tools release for the setup's tests and demo: python.tar.gz around the stand-in
# Python, two wheels, their digests.
if(WIN32)
  add_library(tolv_tools_release STATIC ${CMAKE_CURRENT_LIST_DIR}/tools_release.cpp)
  target_include_directories(tolv_tools_release PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR})
  target_link_libraries(tolv_tools_release PUBLIC tolv_setup)
endif()

# The kit variant of the demo (scripts/demo_kit.sh).
if(WIN32)
  add_executable(kit_demo_run ${CMAKE_CURRENT_LIST_DIR}/kit_demo_run.cpp)
  target_link_options(kit_demo_run PRIVATE -municode)
  target_link_libraries(kit_demo_run PRIVATE tolv_tools_release tolv_loopback_server tolv_ui_driver)
endif()
