# The WebSocket frame reader on arbitrary bytes, in both roles.
if(NOT TARGET quenlith_parts)
  return()
endif()
quenlith_add_fuzzer(fuzz_websocket_frames
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_websocket_frames/fuzz_websocket_frames.cpp
  LIBS quenlith_parts)
