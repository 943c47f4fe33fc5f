# The shipped fast path, the portable lanes and the reference matcher on
# arbitrary template bytes: all three must give the same score.
if(CMAKE_CROSSCOMPILING)
  return()
endif()
quenlith_add_fuzzer(fuzz_reference_match
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_reference_match/fuzz_reference_match.cpp
  LIBS trovemark trovemark_reference_portable)
