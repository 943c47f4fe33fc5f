# Protocol 2: reading a request, and the replies built from what was read.
if(NOT TARGET quenlith_parts)
  return()
endif()
quenlith_add_fuzzer(fuzz_request2
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_request2/fuzz_request2.cpp
  LIBS quenlith_parts)
