# The service's plain logic and platform parts, as a static library that the
# quenlith executable, its tests and the fuzz targets link. Included from
# service/CMakeLists.txt; paths are relative to this file so it also works
# from a stand-alone test project.
find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Test)

set(_parts_dir ${CMAKE_CURRENT_LIST_DIR})

add_library(quenlith_parts STATIC
  ${_parts_dir}/message_codes.h
  ${_parts_dir}/protocol_message.h
  ${_parts_dir}/protocol_message.cpp
  ${_parts_dir}/json_repeats.h
  ${_parts_dir}/json_repeats.cpp
  ${_parts_dir}/fingerprint_image.h
  ${_parts_dir}/fingerprint_image.cpp
  ${_parts_dir}/reader_paths.h
  ${_parts_dir}/reader_paths.cpp
  ${_parts_dir}/device_change_record.h
  ${_parts_dir}/device_change_record.cpp
  ${_parts_dir}/autorun_entry.h
  ${_parts_dir}/autorun_entry.cpp
  ${_parts_dir}/settings_folder.h
  ${_parts_dir}/settings_folder.cpp
  ${_parts_dir}/port_listeners.h
  ${_parts_dir}/port_listeners.cpp
  ${_parts_dir}/sites/origin_policy.h
  ${_parts_dir}/sites/origin_policy.cpp
  ${_parts_dir}/sites/site_consent.h
  ${_parts_dir}/sites/site_consent.cpp
  ${_parts_dir}/sites/site_policy.h
  ${_parts_dir}/sites/site_policy.cpp
  ${_parts_dir}/connection_limits.h
  ${_parts_dir}/connection_limits.cpp
  ${_parts_dir}/request_head.h
  ${_parts_dir}/request_head.cpp
  ${_parts_dir}/start_request.h
  ${_parts_dir}/start_request.cpp
  ${_parts_dir}/http_front.h
  ${_parts_dir}/http_front.cpp
  ${_parts_dir}/websocket/utf8_check.h
  ${_parts_dir}/websocket/utf8_check.cpp
  ${_parts_dir}/websocket/frames.h
  ${_parts_dir}/websocket/frames.cpp
  ${_parts_dir}/websocket/handshake.h
  ${_parts_dir}/websocket/handshake.cpp
  ${_parts_dir}/refusal_log.h
  ${_parts_dir}/log/service_log.h
  ${_parts_dir}/log/service_log.cpp
  ${_parts_dir}/refusal_log.cpp
  ${_parts_dir}/protocol2/messages.h
  ${_parts_dir}/protocol2/messages.cpp
  ${_parts_dir}/protocol2/indexed_picture.h
  ${_parts_dir}/protocol2/indexed_picture.cpp
  ${_parts_dir}/platform/device_notifications.h
  ${_parts_dir}/platform/autorun.h
  ${_parts_dir}/platform/socket_shutdown.h
  ${_parts_dir}/platform/port_holder.h
  ${_parts_dir}/platform/termination.h
)
target_include_directories(quenlith_parts PUBLIC ${_parts_dir} ${_parts_dir}/platform)
find_package(nlohmann_json 3 REQUIRED)
target_link_libraries(quenlith_parts PUBLIC Qt5::Core Qt5::Gui PRIVATE nlohmann_json::nlohmann_json)

# One file per platform behind each platform header.
if(WIN32)
  target_sources(quenlith_parts PRIVATE
    ${_parts_dir}/platform/device_notifications_win.cpp
    ${_parts_dir}/platform/autorun_win.cpp
    ${_parts_dir}/platform/socket_shutdown_win.cpp
    ${_parts_dir}/platform/port_holder_win.cpp
    ${_parts_dir}/platform/termination_win.cpp
  )
  target_link_libraries(quenlith_parts PUBLIC user32 ws2_32 iphlpapi)
elseif(UNIX AND NOT APPLE)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBUDEV REQUIRED IMPORTED_TARGET libudev)
  target_sources(quenlith_parts PRIVATE
    ${_parts_dir}/platform/device_notifications_udev.cpp
    ${_parts_dir}/platform/autorun_xdg.cpp
    ${_parts_dir}/platform/socket_shutdown_posix.cpp
    ${_parts_dir}/platform/port_holder_linux.cpp
    ${_parts_dir}/platform/termination_posix.cpp
  )
  target_link_libraries(quenlith_parts PUBLIC PkgConfig::LIBUDEV)
endif()
set_target_properties(quenlith_parts PROPERTIES AUTOMOC ON)

if(QUENLITH_BUILD_TESTS)
  # One QtTest per concern. None needs a GUI application object: QImage and
  # its PNG writer work without one.
  function(quenlith_parts_test name)
    add_executable(${name} ${_parts_dir}/tests/${name}.cpp)
    target_link_libraries(${name} PRIVATE quenlith_parts Qt5::Test ${ARGN})
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    add_test(NAME ${name} COMMAND ${name})
  endfunction()

  quenlith_parts_test(tst_parts_protocol)
  quenlith_parts_test(tst_parts_image)
  quenlith_parts_test(tst_parts_reader_paths)
  quenlith_parts_test(tst_parts_settings_folder)
  # Holds a port of its own to see the system name it.
  find_package(Qt5 5.15 REQUIRED COMPONENTS Network)
  quenlith_parts_test(tst_parts_port_holder Qt5::Network)
  quenlith_parts_test(tst_parts_device_record)
  quenlith_parts_test(tst_parts_autorun_entry)
  quenlith_parts_test(tst_parts_origin)
  quenlith_parts_test(tst_parts_site_consent)
  quenlith_parts_test(tst_parts_connection_limits)
  quenlith_parts_test(tst_parts_http_front)
  quenlith_parts_test(tst_parts_protocol2)
  quenlith_parts_test(tst_parts_websocket)
  if(UNIX AND NOT APPLE)
    quenlith_parts_test(tst_parts_udev_monitor)
    quenlith_parts_test(tst_parts_autorun_xdg)
  endif()
endif()
