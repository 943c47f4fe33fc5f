# cmake -DNM=<nm> -DOBJDUMP=<objdump> -DLIBRARY=<libtrovemark.so> -P check_exports.cmake
# The shared library must export exactly the three C functions of version
# node TROVEMARK_1 and the additions of TROVEMARK_1.1, under the soname
# libtrovemark.so.1.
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
# The node itself shows up as an absolute symbol of its own name.
set(wanted FL_GetVersion@@TROVEMARK_1 SYGetVersion@@TROVEMARK_1 TROVEMARK_1 TROVEMARK_1.1
  TrovemarkCheckPrepared@@TROVEMARK_1.1 TrovemarkIdentify@@TROVEMARK_1.1
  TrovemarkMatchPrepared@@TROVEMARK_1.1 TrovemarkMergeCandidates@@TROVEMARK_1.1
  TrovemarkPrepare@@TROVEMARK_1.1 UserMatch@@TROVEMARK_1)
if(NOT names STREQUAL wanted)
  message(FATAL_ERROR "exported symbols: ${names}\nexpected: ${wanted}")
endif()
message(STATUS "exports: ${names}")

execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT dump MATCHES "SONAME +libtrovemark\\.so\\.1\n")
  message(FATAL_ERROR "no soname libtrovemark.so.1 in ${LIBRARY}")
endif()
message(STATUS "soname: libtrovemark.so.1")
