# Cross build of the service for 32-bit Windows: Debian's mingw-w64 with the
# posix thread model (std::mutex, which QtTest needs; its programs then need
# libwinpthread-1.dll) against the Qt that scripts/windows-qt builds.
#   QUENLITH_WINDOWS_QT     that Qt's prefix
#   QUENLITH_CROSS_PREFIX   header-only packages copied for the target, since a
#                           cross build must not see the host's /usr/include
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

foreach(_var QUENLITH_WINDOWS_QT QUENLITH_CROSS_PREFIX)
  if(NOT ${_var} AND DEFINED ENV{${_var}})
    set(${_var} $ENV{${_var}})
  endif()
  # try_compile projects read this file again and must see the same values.
  set(ENV{${_var}} "${${_var}}")
endforeach()

set(_prefix i686-w64-mingw32)
find_program(_mingw_gcc NAMES ${_prefix}-gcc-posix REQUIRED)
find_program(_mingw_gxx NAMES ${_prefix}-g++-posix REQUIRED)
find_program(_mingw_windres NAMES ${_prefix}-windres REQUIRED)
set(CMAKE_C_COMPILER ${_mingw_gcc})
set(CMAKE_CXX_COMPILER ${_mingw_gxx})
set(CMAKE_RC_COMPILER ${_mingw_windres})

set(CMAKE_FIND_ROOT_PATH /usr/${_prefix} ${QUENLITH_WINDOWS_QT} ${QUENLITH_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
