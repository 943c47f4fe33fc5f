# Arbitrary bytes as a prepared record, as a gallery file could hold them:
# TrovemarkCheckPrepared refuses what TrovemarkPrepare would not write, and
# what it accepts compares safely.
if(CMAKE_CROSSCOMPILING)
  return()
endif()
quenlith_add_fuzzer(fuzz_prepared_record
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_prepared_record/fuzz_prepared_record.cpp
  LIBS trovemark trovemark_core)
