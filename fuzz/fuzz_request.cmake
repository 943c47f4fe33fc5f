# Request reading, template decoding and the outgoing message round trip.
if(NOT TARGET quenlith_parts)
  return()
endif()
quenlith_add_fuzzer(fuzz_request
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_request/fuzz_request.cpp
  LIBS quenlith_parts)
