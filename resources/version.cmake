# The release's version: the first line of VERSION at the top of the tree. TOLV-PC.exe's
# version resource carries it (text versions the whole line, the four numbers its leading
# numeric parts: "1.2.0-rc1" gives 1,2,0,0). The application manifest keeps its own 1.0.0.0.
set(TOLV_VERSION_FILE ${PROJECT_SOURCE_DIR}/VERSION)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TOLV_VERSION_FILE})
file(STRINGS ${TOLV_VERSION_FILE} TOLV_VERSION LIMIT_COUNT 1)
string(STRIP "${TOLV_VERSION}" TOLV_VERSION)
# It also names the release archive and its folder, so only plain characters; --version
# shows at most 63 bytes of it.
string(LENGTH "${TOLV_VERSION}" length)
if(NOT TOLV_VERSION MATCHES "^[0-9A-Za-z][0-9A-Za-z.+_~-]*$" OR length GREATER 63)
  message(FATAL_ERROR "VERSION: the first line must be a version such as 1.2.0 or 1.2.0-rc1 "
                      "(letters, digits and . + _ ~ -, at most 63), not \"${TOLV_VERSION}\"")
endif()

set(TOLV_VERSION_NUMBERS "")
set(rest "${TOLV_VERSION}")
foreach(i RANGE 3)
  set(n 0)
  if(rest MATCHES "^([0-9]+)(.*)$")
    set(n ${CMAKE_MATCH_1})
    set(rest "${CMAKE_MATCH_2}")
    if(n GREATER 65535)
      message(FATAL_ERROR "VERSION: ${n} is larger than a version number can be (65535)")
    endif()
    math(EXPR n "${n}")  # drops leading zeros
    if(rest MATCHES "^\\.(.*)$")
      set(rest "${CMAKE_MATCH_1}")
    else()
      set(rest "")  # the numeric part ends here
    endif()
  else()
    set(rest "")
  endif()
  list(APPEND TOLV_VERSION_NUMBERS ${n})
endforeach()
string(REPLACE ";" "," TOLV_VERSION_NUMBERS "${TOLV_VERSION_NUMBERS}")

set(TOLV_VERSION_HEADER ${PROJECT_BINARY_DIR}/resources/tolv_version.h)
configure_file(${CMAKE_CURRENT_LIST_DIR}/tolv_version.h.in ${TOLV_VERSION_HEADER} @ONLY)
include_directories($<$<COMPILE_LANGUAGE:RC>:${PROJECT_BINARY_DIR}/resources>)

# windres leaves no dependency file: every target that compiles tolv.rc must rebuild it when
# the version changes. Checked once all directories are read.
function(tolv_version_resource_deps)
  foreach(t TOLV-PC TOLV-PC-loopback)
    if(TARGET ${t})
      set_property(SOURCE ${PROJECT_SOURCE_DIR}/resources/tolv.rc TARGET_DIRECTORY ${t}
                   APPEND PROPERTY OBJECT_DEPENDS ${TOLV_VERSION_HEADER})
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL tolv_version_resource_deps)
