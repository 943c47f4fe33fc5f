# quenlith_add_fuzzer(NAME SOURCES src... [LIBS lib...])
# With QUENLITH_FUZZ the target is a libFuzzer binary. Otherwise it is a plain
# program that replays files, and ctest replays the kept crashers and seeds in
# fuzz/<NAME>/ (regressions/ and corpus/).
set_property(GLOBAL PROPERTY QUENLITH_FUZZERS "")

function(quenlith_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  if(QUENLITH_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    target_sources(${name} PRIVATE ${QUENLITH_SOURCE_DIR}/fuzz/replay_main.cpp)
    if(QUENLITH_BUILD_TESTS)
      set(dir ${QUENLITH_SOURCE_DIR}/fuzz/${name})
      add_test(NAME ${name}_replay COMMAND ${name} ${dir}/regressions ${dir}/corpus)
    endif()
  endif()
  set_property(GLOBAL APPEND PROPERTY QUENLITH_FUZZERS ${name})
endfunction()
