# cmake -DNM=<nm> -DLIBRARY=<libtrovemark.so> -P check_exports.cmake
# The shared library must export exactly the three C functions.
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(names "")
foreach(line ${lines})
  if(line MATCHES "^[0-9a-fA-F]+ +[A-Za-z] +([^ ]+)$")
    list(APPEND names ${CMAKE_MATCH_1})
  endif()
endforeach()
list(SORT names)
if(NOT names STREQUAL "FL_GetVersion;SYGetVersion;UserMatch")
  message(FATAL_ERROR "exported symbols: ${names}")
endif()
message(STATUS "exports: ${names}")
