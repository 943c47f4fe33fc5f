# The repeated-key guard against Qt's JSON parser, on arbitrary text.
if(NOT TARGET quenlith_parts)
  return()
endif()
find_package(nlohmann_json 3 REQUIRED)
quenlith_add_fuzzer(fuzz_json_guard
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_json_guard/fuzz_json_guard.cpp
  LIBS quenlith_parts nlohmann_json::nlohmann_json)
