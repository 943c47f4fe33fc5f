# Cross build for 32-bit Windows with Debian's mingw-w64 (i686-w64-mingw32).
# The win32 thread model keeps the DLL free of libwinpthread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(_prefix i686-w64-mingw32)
find_program(_mingw_gcc NAMES ${_prefix}-gcc-win32 ${_prefix}-gcc REQUIRED)
find_program(_mingw_gxx NAMES ${_prefix}-g++-win32 ${_prefix}-g++ REQUIRED)
find_program(_mingw_windres NAMES ${_prefix}-windres REQUIRED)
set(CMAKE_C_COMPILER ${_mingw_gcc})
set(CMAKE_CXX_COMPILER ${_mingw_gxx})
set(CMAKE_RC_COMPILER ${_mingw_windres})

set(CMAKE_FIND_ROOT_PATH /usr/${_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
