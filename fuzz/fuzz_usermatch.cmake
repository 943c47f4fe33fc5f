# UserMatch on arbitrary template bytes and levels.
if(CMAKE_CROSSCOMPILING)
  return()
endif()
quenlith_add_fuzzer(fuzz_usermatch
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_usermatch/fuzz_usermatch.cpp
  LIBS trovemark)
