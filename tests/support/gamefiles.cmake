# Fixture builders for game files (synthetic default.xbe, XDVDFS images), used by the tests,
# the demo and e2e runs, and the fuzz seeds. Built in both trees.
add_library(tolv_fixtures STATIC
  ${CMAKE_CURRENT_LIST_DIR}/xbe_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xdvdfs_writer.cpp
)
target_include_directories(tolv_fixtures PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR})
target_link_libraries(tolv_fixtures PUBLIC tolv_gamefiles tolv_common)

add_executable(make_game_fixtures ${CMAKE_CURRENT_LIST_DIR}/make_game_fixtures.cpp)
target_link_libraries(make_game_fixtures PRIVATE tolv_fixtures)
