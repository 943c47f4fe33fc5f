# The service's plain logic and platform parts, as a static library that the
# quenlith executable, its tests and the fuzz targets link. Included from
# service/CMakeLists.txt; paths are relative to this file so it also works
# from a stand-alone test project.
find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Network WebSockets Test)

set(_parts_dir ${CMAKE_CURRENT_LIST_DIR})

add_library(quenlith_parts STATIC
  ${_parts_dir}/message_codes.h
  ${_parts_dir}/protocol_message.h
  ${_parts_dir}/protocol_message.cpp
  ${_parts_dir}/fingerprint_image.h
  ${_parts_dir}/fingerprint_image.cpp
  ${_parts_dir}/reader_paths.h
  ${_parts_dir}/reader_paths.cpp
  ${_parts_dir}/device_change_record.h
  ${_parts_dir}/device_change_record.cpp
)
target_include_directories(quenlith_parts PUBLIC ${_parts_dir})
target_link_libraries(quenlith_parts PUBLIC Qt5::Core Qt5::Gui)
set_target_properties(quenlith_parts PROPERTIES AUTOMOC ON)

if(QUENLITH_BUILD_TESTS)
  # One QtTest per concern; tests that need a GUI application object get the
  # offscreen platform so they run without a display.
  function(quenlith_parts_test name)
    cmake_parse_arguments(T "GUI" "" "" ${ARGN})
    add_executable(${name} ${_parts_dir}/tests/${name}.cpp)
    target_link_libraries(${name} PRIVATE quenlith_parts Qt5::Test)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    add_test(NAME ${name} COMMAND ${name})
    if(T_GUI)
      set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    endif()
  endfunction()

  quenlith_parts_test(tst_parts_protocol)
  quenlith_parts_test(tst_parts_image)
  quenlith_parts_test(tst_parts_reader_paths)
  quenlith_parts_test(tst_parts_device_record)
endif()
