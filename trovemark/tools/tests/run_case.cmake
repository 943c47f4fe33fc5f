# cmake -DTOOL=... -DARGS=a,b -DSTATUS=n -DPATTERN=regex [-DINPUT=file] -P run_case.cmake
# INPUT is the tool's standard input (none by default).
string(REPLACE "," ";" args "${ARGS}")
if(NOT INPUT)
  set(INPUT /dev/null)
endif()
execute_process(COMMAND ${TOOL} ${args} INPUT_FILE ${INPUT}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(text "${out}${err}")
if(NOT status STREQUAL STATUS)
  message(FATAL_ERROR "exit status ${status}, expected ${STATUS}; output:\n${text}")
endif()
if(NOT text MATCHES "${PATTERN}")
  message(FATAL_ERROR "output does not match '${PATTERN}':\n${text}")
endif()
message(STATUS "ok: exit ${status}\n${text}")
