# The picture conversion with arbitrary sizes over a bounded raw buffer.
if(NOT TARGET quenlith_parts)
  return()
endif()
quenlith_add_fuzzer(fuzz_picture
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_picture/fuzz_picture.cpp
  LIBS quenlith_parts)
