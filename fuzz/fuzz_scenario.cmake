# Scenario files of the simulated reader (simreader/).
if(TARGET simreader_core)
  quenlith_add_fuzzer(fuzz_scenario
    SOURCES ${QUENLITH_SOURCE_DIR}/simreader/fuzz/fuzz_scenario.cpp
    LIBS simreader_core)
endif()
