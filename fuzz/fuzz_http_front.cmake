# What the listener answers to a plain request, on arbitrary bytes.
if(NOT TARGET quenlith_parts)
  return()
endif()
quenlith_add_fuzzer(fuzz_http_front
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_http_front/fuzz_http_front.cpp
  LIBS quenlith_parts)
