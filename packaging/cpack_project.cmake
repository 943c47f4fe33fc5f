# Run by cpack before it packs (CPACK_PROJECT_CONFIG_FILE), when the library
# is built: libtrovemark1's dependencies from dpkg-shlibdeps, as CPack finds
# the other packages', but without letting CPack see the library, which
# would give the package maintainer scripts that call ldconfig (dpkg runs it
# through the trigger), and a postrm keeps a removed package in state rc.
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(QUENLITH_DPKG_SHLIBDEPS dpkg-shlibdeps REQUIRED)
  set(_dir ${QUENLITH_SHLIBDEPS_DIR})
  file(REMOVE_RECURSE ${_dir})
  # dpkg-shlibdeps reads the package names of the source package here.
  file(WRITE ${_dir}/debian/control "Source: quenlith\n\nPackage: libtrovemark1\nArchitecture: any\n")
  execute_process(COMMAND ${QUENLITH_DPKG_SHLIBDEPS} -O ${QUENLITH_TROVEMARK_LIBRARY}
    WORKING_DIRECTORY ${_dir} RESULT_VARIABLE _result OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
  if(NOT _result EQUAL 0 OR NOT _out MATCHES "shlibs:Depends=([^\n]+)")
    message(FATAL_ERROR "dpkg-shlibdeps for ${QUENLITH_TROVEMARK_LIBRARY} failed: ${_out}${_err}")
  endif()
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
endif()
