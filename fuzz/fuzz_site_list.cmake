# The remembered sites as the settings store gives them back, and a refused
# page's Origin header turned into a site to offer, on arbitrary bytes.
if(NOT TARGET quenlith_parts)
  return()
endif()
quenlith_add_fuzzer(fuzz_site_list
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_site_list/fuzz_site_list.cpp
  LIBS quenlith_parts)
