# Script mode: a delay-import library for one system DLL, made from its ordinary import
# library. Every function the import library names (a thunk and an __imp_ pointer) goes into
# a .def file; dlltool turns that into a library whose calls load the DLL at the first one.
#   cmake -DNM=... -DDLLTOOL=... -DIMPORT_LIB=... -DOUTPUT=... -P make_delay_lib.cmake
execute_process(COMMAND ${NM} -g ${IMPORT_LIB} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} failed on ${IMPORT_LIB}")
endif()
execute_process(COMMAND ${DLLTOOL} --identify ${IMPORT_LIB} OUTPUT_VARIABLE dll
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
if(failed OR dll STREQUAL "")
  message(FATAL_ERROR "${DLLTOOL} can't name the DLL of ${IMPORT_LIB}")
endif()
string(REGEX MATCHALL "[0-9a-f]+ T [A-Za-z_][A-Za-z0-9_@]*" thunks "${symbols}")
set(def "LIBRARY ${dll}\nEXPORTS\n")
foreach(line ${thunks})
  string(REGEX REPLACE "^[0-9a-f]+ T " "" name "${line}")
  # Data exports have no thunk, so they never get here: they can't be delayed.
  if(symbols MATCHES " I __imp_${name}\n")
    string(APPEND def "  ${name}\n")
  endif()
endforeach()
file(WRITE ${OUTPUT}.def "${def}")
execute_process(COMMAND ${DLLTOOL} --input-def ${OUTPUT}.def --dllname ${dll} --output-delaylib ${OUTPUT}
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${DLLTOOL} could not make ${OUTPUT}")
endif()
