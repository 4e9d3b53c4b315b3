# DLLs that an executable loads at the first call into them rather than at its start. Under
# Wine (and less so on Windows) every DLL loaded at start costs, and some start more: the
# common controls bring up the window system's driver. The delay-import libraries carry the
# system libraries' own names in a folder searched first, so they serve every -lNAME of the
# target, also those that SDL2's package adds. A DLL is loaded the first time one of its
# functions is called; libdelayimp.a holds the loader.
function(tolv_delay_load target)
  set(dir ${CMAKE_BINARY_DIR}/delay_load)
  set(outputs "")
  foreach(name ${ARGN})
    find_library(TOLV_IMPORT_LIB_${name} NAMES lib${name}.a REQUIRED NO_CACHE)
    set(out ${dir}/lib${name}.a)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DDLLTOOL=${CMAKE_DLLTOOL}
              -DIMPORT_LIB=${TOLV_IMPORT_LIB_${name}} -DOUTPUT=${out}
              -P ${PROJECT_SOURCE_DIR}/cmake/make_delay_lib.cmake
      DEPENDS ${PROJECT_SOURCE_DIR}/cmake/make_delay_lib.cmake ${TOLV_IMPORT_LIB_${name}}
      COMMENT "delay-import library for ${name}")
    list(APPEND outputs ${out})
  endforeach()
  add_custom_target(${target}_delay_libs DEPENDS ${outputs})
  add_dependencies(${target} ${target}_delay_libs)
  target_link_directories(${target} BEFORE PRIVATE ${dir})
  target_link_libraries(${target} PRIVATE delayimp)
  # A library made anew relinks the target.
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${outputs})
endfunction()
