# cmake -DTOOL=palvex_sim_template -DMATCH=trovemark-match -DWORK=dir -P template_tool_check.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# Each case: expected exit status | regular expression of the output | arguments.
set(cases
  "0|^$|enrol,--finger,2,${WORK}/enrolled.tpl"
  "0|^$|capture,--finger,2,--job,2,${WORK}/captured.tpl"
  "0|^$|capture,--finger,7,${WORK}/other.tpl"
  "2|^palvex_sim_template: option --finger needs a number 1..10.Try 'palvex_sim_template --help'|--finger,11,capture,${WORK}/x.tpl"
  "2|unknown job 'scan'|scan,${WORK}/x.tpl"
  "2|no output file|capture"
  "2|unknown option --fast|--fast,capture,${WORK}/x.tpl"
  "2|/no-such-folder/x.tpl: No such file|capture,${WORK}/no-such-folder/x.tpl"
  "0|--finger N|--help"
)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 status)
  list(GET fields 1 pattern)
  list(GET fields 2 args)
  string(REPLACE "," ";" args "${args}")
  execute_process(COMMAND ${TOOL} ${args} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc STREQUAL status OR NOT "${out}${err}" MATCHES "${pattern}")
    message(FATAL_ERROR "palvex_sim_template ${args}: exit ${rc} (expected ${status}):\n${out}${err}")
  endif()
endforeach()

# A template is a header and 4 bytes per minutia.
file(SIZE ${WORK}/captured.tpl size)
math(EXPR records "(${size} - 56) % 4")
if(size LESS 60 OR size GREATER 156 OR NOT records EQUAL 0)
  message(FATAL_ERROR "captured.tpl has ${size} bytes")
endif()

# The same finger matches its enrolment, another finger does not; a template
# also goes through a pipe.
execute_process(COMMAND ${MATCH} ${WORK}/enrolled.tpl ${WORK}/captured.tpl RESULT_VARIABLE rc
  OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "finger 2 against its enrolment: exit ${rc}\n${out}")
endif()
execute_process(COMMAND ${MATCH} ${WORK}/enrolled.tpl ${WORK}/other.tpl RESULT_VARIABLE rc
  OUTPUT_VARIABLE out)
if(NOT rc EQUAL 1)
  message(FATAL_ERROR "finger 7 against finger 2's enrolment: exit ${rc}\n${out}")
endif()
execute_process(COMMAND ${TOOL} capture --finger 2 --job 2 -
  COMMAND ${MATCH} ${WORK}/enrolled.tpl -
  RESULTS_VARIABLE results OUTPUT_VARIABLE piped)
if(NOT results STREQUAL "0;0" OR NOT piped MATCHES "decision match")
  message(FATAL_ERROR "through a pipe: exits ${results}\n${piped}")
endif()
message(STATUS "ok")
