# Draws the icon set afresh into OUT and fails unless manifest/icons holds
# exactly what the generator draws: no file drawn by hand, none out of date,
# none missing. Usage: cmake -DICONGEN=... -DICONS=... -DOUT=... -P this file
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
execute_process(COMMAND "${ICONGEN}" "${OUT}" COMMAND_ERROR_IS_FATAL ANY)

file(GLOB _drawn RELATIVE "${OUT}" "${OUT}/*")
file(GLOB _committed RELATIVE "${ICONS}" "${ICONS}/*")
list(SORT _drawn)
list(SORT _committed)
if(NOT _drawn STREQUAL _committed)
  message(FATAL_ERROR "manifest/icons holds ${_committed}; the generator draws ${_drawn}")
endif()
foreach(_file IN LISTS _drawn)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${OUT}/${_file}" "${ICONS}/${_file}"
                  RESULT_VARIABLE _differs)
  if(_differs)
    message(FATAL_ERROR "manifest/icons/${_file} is not what the generator draws: build the `icons` target")
  endif()
endforeach()
