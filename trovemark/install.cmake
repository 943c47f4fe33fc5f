# What other programs build against: the shared library (component runtime),
# and the header, the link name, trovemark.pc and the CMake package
# trovemark::trovemark (component dev).
include(CMakePackageConfigHelpers)

install(TARGETS trovemark EXPORT trovemarkTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(FILES include/trovemark.h ${TROVEMARK_GENERATED_INCLUDE_DIR}/trovemark_version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

# trovemark.pc names its folders relative to where it lies, so an install
# moved to another prefix (cmake --install --prefix) still finds them; only
# an absolute libdir or includedir is written as it is.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(TROVEMARK_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(TROVEMARK_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(TROVEMARK_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH _trovemark_pc_up /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  string(REGEX REPLACE "/$" "" _trovemark_pc_up "${_trovemark_pc_up}")
  set(TROVEMARK_PC_PREFIX "\${pcfiledir}/${_trovemark_pc_up}")
  set(TROVEMARK_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(TROVEMARK_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(trovemark.pc.in ${CMAKE_CURRENT_BINARY_DIR}/trovemark.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/trovemark.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

set(_trovemark_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/trovemark)
install(EXPORT trovemarkTargets NAMESPACE trovemark::
  DESTINATION ${_trovemark_cmake_dir} COMPONENT dev)
configure_package_config_file(trovemarkConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/trovemarkConfig.cmake
  INSTALL_DESTINATION ${_trovemark_cmake_dir})
# A program written for 1.x builds against any later 1.x.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/trovemarkConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/trovemarkConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/trovemarkConfigVersion.cmake
  DESTINATION ${_trovemark_cmake_dir} COMPONENT dev)
