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
