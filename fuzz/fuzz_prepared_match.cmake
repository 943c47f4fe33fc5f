# Prepared records of arbitrary template bytes: the prepared comparison and
# the search must give what UserMatch gives.
if(CMAKE_CROSSCOMPILING)
  return()
endif()
quenlith_add_fuzzer(fuzz_prepared_match
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_prepared_match/fuzz_prepared_match.cpp
  LIBS trovemark)
