# What a later start asks the running instance, on arbitrary bytes.
if(NOT TARGET quenlith_parts)
  return()
endif()
quenlith_add_fuzzer(fuzz_start_request
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_start_request/fuzz_start_request.cpp
  LIBS quenlith_parts)
