# cmake -DTOOL=... -DARGS=a,b -DSTATUS=n -DPATTERN=regex -P run_case.cmake
string(REPLACE "," ";" args "${ARGS}")
execute_process(COMMAND ${TOOL} ${args}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(text "${out}${err}")
if(NOT status STREQUAL STATUS)
  message(FATAL_ERROR "exit status ${status}, expected ${STATUS}; output:\n${text}")
endif()
if(NOT text MATCHES "${PATTERN}")
  message(FATAL_ERROR "output does not match '${PATTERN}':\n${text}")
endif()
message(STATUS "ok: exit ${status}\n${text}")
