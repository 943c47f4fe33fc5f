# Tests that need port 21187 run through private_port.sh, which gives each a
# loopback of its own, so they never meet another program on the port and run
# side by side. Where this machine cannot make network namespaces they share
# the machine's port, and ctest runs them one at a time.
#   add_test(NAME x COMMAND ${QUENLITH_PRIVATE_PORT} program ...)
#   quenlith_port_test(x)
set(QUENLITH_PRIVATE_PORT ${CMAKE_CURRENT_LIST_DIR}/private_port.sh)

execute_process(COMMAND unshare --net true RESULT_VARIABLE _quenlith_netns
  OUTPUT_QUIET ERROR_QUIET)
if(NOT _quenlith_netns EQUAL 0)
  execute_process(COMMAND unshare --map-root-user --net true RESULT_VARIABLE _quenlith_netns
    OUTPUT_QUIET ERROR_QUIET)
endif()
if(_quenlith_netns EQUAL 0)
  set(QUENLITH_PRIVATE_NET ON)
else()
  set(QUENLITH_PRIVATE_NET OFF)
  message(STATUS "No network namespaces here: tests of port 21187 run one at a time on the "
    "machine's loopback, and are skipped while another program holds the port")
endif()

function(quenlith_port_test name)
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
  if(NOT QUENLITH_PRIVATE_NET)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK port21187)
  endif()
endfunction()
