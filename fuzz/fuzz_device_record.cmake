# The device-change record reader on arbitrary bytes.
if(NOT TARGET quenlith_parts)
  return()
endif()
quenlith_add_fuzzer(fuzz_device_record
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_device_record/fuzz_device_record.cpp
  LIBS quenlith_parts)
