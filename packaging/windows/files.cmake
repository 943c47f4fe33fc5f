# Writes the NSIS macros that install and remove each file of the staged
# service component, so that the setup program and its uninstaller always
# carry exactly what the install rules put there, and the uninstaller removes
# only those files (never a whole folder the user may have chosen).
#   cmake -DSTAGING=DIR -DOUTPUT=FILE -P files.cmake
cmake_minimum_required(VERSION 3.16)
if(NOT IS_DIRECTORY "${STAGING}")
  message(FATAL_ERROR "No staged service component in '${STAGING}'")
endif()
file(GLOB_RECURSE _files LIST_DIRECTORIES false RELATIVE "${STAGING}" "${STAGING}/*")
if(NOT "quenlith.exe" IN_LIST _files)
  message(FATAL_ERROR "${STAGING} holds no quenlith.exe")
endif()
# The top folder's files first, then each folder's: one SetOutPath per folder.
list(TRANSFORM _files PREPEND "/" REGEX "^[^/]*$")
list(SORT _files)
list(TRANSFORM _files REPLACE "^/" "")

# NSIS reads $ as the start of a variable.
function(_nsis_text out text)
  string(REPLACE "$" "$$" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(_install "")
set(_remove "")
set(_dirs "")
set(_current "-")
foreach(_file IN LISTS _files)
  get_filename_component(_dir "${_file}" DIRECTORY)
  string(REPLACE "/" "\\" _windows "${_file}")
  _nsis_text(_windows "${_windows}")
  string(REPLACE "/" "\\" _windows_dir "${_dir}")
  _nsis_text(_windows_dir "${_windows_dir}")
  if(NOT _dir STREQUAL _current)
    if(_dir STREQUAL "")
      string(APPEND _install "  SetOutPath \"$INSTDIR\"\n")
    else()
      string(APPEND _install "  SetOutPath \"$INSTDIR\\${_windows_dir}\"\n")
      set(_up "${_dir}")
      while(NOT _up STREQUAL "")
        string(REPLACE "/" "\\" _up_windows "${_up}")
        _nsis_text(_up_windows "${_up_windows}")
        list(APPEND _dirs "${_up_windows}")
        get_filename_component(_up "${_up}" DIRECTORY)
      endwhile()
    endif()
    set(_current "${_dir}")
  endif()
  _nsis_text(_source "${STAGING}/${_file}")
  string(APPEND _install "  File \"${_source}\"\n")
  string(APPEND _remove "  Delete \"$INSTDIR\\${_windows}\"\n")
endforeach()
# Deepest folders first; RMDir leaves any folder that still holds something.
list(REMOVE_DUPLICATES _dirs)
list(SORT _dirs)
list(REVERSE _dirs)
foreach(_dir IN LISTS _dirs)
  string(APPEND _remove "  RMDir \"$INSTDIR\\${_dir}\"\n")
endforeach()

file(WRITE "${OUTPUT}.new" "; Made by packaging/windows/files.cmake from ${STAGING}\n"
  "!macro QUENLITH_INSTALL_FILES\n${_install}!macroend\n"
  "!macro QUENLITH_REMOVE_FILES\n${_remove}!macroend\n")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
