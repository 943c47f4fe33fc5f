if(WIN32)
  # One folder that runs where it lies: the program, the simulated reader and
  # the matcher, Qt's DLLs with the platform and style plugins, the gcc runtime.
  install(TARGETS quenlith palvex trovemark RUNTIME DESTINATION . COMPONENT service)
  set(_quenlith_qt_dlls)
  foreach(_module Core Gui Widgets Network)
    list(APPEND _quenlith_qt_dlls $<TARGET_FILE:Qt5::${_module}>)
  endforeach()
  install(FILES ${_quenlith_qt_dlls} DESTINATION . COMPONENT service)
  install(FILES $<TARGET_FILE:Qt5::QWindowsIntegrationPlugin> DESTINATION platforms
    COMPONENT service)
  install(FILES $<TARGET_FILE:Qt5::QWindowsVistaStylePlugin> DESTINATION styles
    COMPONENT service)
  set(_quenlith_runtime)
  foreach(_dll libgcc_s_dw2-1.dll libstdc++-6.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_dll}
      OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${_path}" OR NOT EXISTS "${_path}")
      message(FATAL_ERROR "The gcc runtime ${_dll} is not where ${CMAKE_CXX_COMPILER} says")
    endif()
    list(APPEND _quenlith_runtime ${_path})
  endforeach()
  install(FILES ${_quenlith_runtime} DESTINATION . COMPONENT service)
  return()
endif()

# The service as installed: the program, and the simulated reader as its
# default device library in a private folder that the program's RUNPATH names
# relative to itself, so an unpacked package runs where it lies too.
set(QUENLITH_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/quenlith)
file(RELATIVE_PATH _quenlith_bin_to_lib /${CMAKE_INSTALL_BINDIR} /${QUENLITH_PRIVATE_LIBDIR})
set_target_properties(quenlith PROPERTIES INSTALL_RPATH "$ORIGIN/${_quenlith_bin_to_lib}")
install(TARGETS quenlith RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT service)
install(TARGETS palvex LIBRARY DESTINATION ${QUENLITH_PRIVATE_LIBDIR} COMPONENT service
  NAMELINK_SKIP)
