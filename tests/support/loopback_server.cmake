# The download tests' scripted HTTP server on 127.0.0.1 (Windows: it runs on a thread of the
# test under Wine, so each test scripts its own answers and nothing outlives it).
if(WIN32)
  add_library(tolv_loopback_server STATIC ${CMAKE_CURRENT_LIST_DIR}/loopback_server.cpp)
  target_include_directories(tolv_loopback_server PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(tolv_loopback_server PUBLIC ws2_32 Threads::Threads)
endif()
