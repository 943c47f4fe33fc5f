# The request head reader and the Host rule on arbitrary bytes.
if(NOT TARGET quenlith_parts)
  return()
endif()
quenlith_add_fuzzer(fuzz_request_head
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_request_head/fuzz_request_head.cpp
  LIBS quenlith_parts)
