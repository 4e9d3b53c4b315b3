# One idiom for every room of the product (layers.txt names them): one static library,
# tolv_<room>, from the sources listed. A source whose name ends in _win.cpp is Win32 only:
# the Windows tree builds it, the native tree leaves it out. Every other source is portable
# and builds in both trees.
#
#   tolv_room(gamefiles
#     SOURCES xbe_check.cpp game_source_win.cpp ...
#     ROOMS common                 rooms below this one, as layers.txt allows
#     LIBS ...                     other libraries, both trees
#     WIN32_LIBS user32 ...)       system libraries of the Win32 sources
file(STRINGS ${PROJECT_SOURCE_DIR}/layers.txt tolv_layer_lines REGEX "^[a-z_]+:")
foreach(line IN LISTS tolv_layer_lines)
  string(REGEX MATCH "^([a-z_]+):(.*)$" _ "${line}")
  string(STRIP "${CMAKE_MATCH_2}" below)
  separate_arguments(below UNIX_COMMAND "${below}")
  set(TOLV_ROOM_BELOW_${CMAKE_MATCH_1} "${below}" CACHE INTERNAL "")
endforeach()

# Keeps the sources a tree builds: all of them on Windows, the portable ones natively.
function(tolv_sources_for_tree out)
  set(kept "")
  foreach(source IN LISTS ARGN)
    if(WIN32 OR NOT source MATCHES "_win\\.cpp$")
      list(APPEND kept ${source})
    endif()
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

# Fails the configure step when room links a room that layers.txt does not put below it.
function(tolv_check_rooms room)
  if(NOT DEFINED TOLV_ROOM_BELOW_${room})
    message(FATAL_ERROR "${room} is not a room of layers.txt")
  endif()
  foreach(other IN LISTS ARGN)
    if(NOT other IN_LIST TOLV_ROOM_BELOW_${room})
      message(FATAL_ERROR "${room} links ${other}, which layers.txt does not put below it")
    endif()
  endforeach()
endfunction()

function(tolv_room room)
  cmake_parse_arguments(PARSE_ARGV 1 R "" "" "SOURCES;ROOMS;LIBS;WIN32_LIBS")
  tolv_check_rooms(${room} ${R_ROOMS})
  tolv_sources_for_tree(sources ${R_SOURCES})
  add_library(tolv_${room} STATIC ${sources})
  tolv_product_target(tolv_${room})
  foreach(other IN LISTS R_ROOMS)
    target_link_libraries(tolv_${room} PUBLIC tolv_${other})
  endforeach()
  target_link_libraries(tolv_${room} PUBLIC ${R_LIBS})
  if(WIN32)
    target_link_libraries(tolv_${room} PUBLIC ${R_WIN32_LIBS})
  endif()
endfunction()
