# The kernel's socket tables and descriptor links, as the port-holder search
# reads them, on arbitrary bytes.
if(NOT TARGET quenlith_parts)
  return()
endif()
quenlith_add_fuzzer(fuzz_port_table
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_port_table/fuzz_port_table.cpp
  LIBS quenlith_parts)
