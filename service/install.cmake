# The service as installed: the program, and the simulated reader as its
# default device library in a private folder that the program's RUNPATH names
# relative to itself, so an unpacked package runs where it lies too.
set(QUENLITH_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/quenlith)
file(RELATIVE_PATH _quenlith_bin_to_lib /${CMAKE_INSTALL_BINDIR} /${QUENLITH_PRIVATE_LIBDIR})
set_target_properties(quenlith PROPERTIES INSTALL_RPATH "$ORIGIN/${_quenlith_bin_to_lib}")
install(TARGETS quenlith RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT service)
install(TARGETS palvex LIBRARY DESTINATION ${QUENLITH_PRIVATE_LIBDIR} COMPONENT service)
