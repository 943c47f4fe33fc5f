# The gallery file's reader (header, ids, record checks) on arbitrary bytes. The
# seeds are galleries of templates from trovemark/tools/tests/data written by
# trovemark-identify --build-gallery, after a mode byte (see the source).
if(NOT TARGET trovemark_gallery)
  return()
endif()
quenlith_add_fuzzer(fuzz_gallery_file
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_gallery_file/fuzz_gallery_file.cpp
  LIBS trovemark_gallery)
