# What the macOS bundle needs to know of a Mach-O file, read with the Xcode
# command line tools: its architectures (lipo -archs) and the oldest macOS it
# runs on (otool -l). The parsing functions take the tools' output, so that
# they are tested wherever the tests run.

# Whether the output of `lipo -archs` ("x86_64", "x86_64 arm64", ...) names
# ARCH.
function(drovek_archs_include out archs arch)
  string(REGEX MATCH "(^| )${arch}( |\n|$)" _found "${archs}")
  if(_found)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# The minimum macOS version in the output of `otool -l`: "minos" of
# LC_BUILD_VERSION (written by the linkers of macOS 10.14 and later) or
# "version" of LC_VERSION_MIN_MACOSX (older ones); empty when it has neither.
function(drovek_minimum_macos out load_commands)
  string(REPLACE ";" "," _text "${load_commands}")
  string(REPLACE "\n" ";" _lines "${_text}")
  set(_command "")
  set(_minimum "")
  foreach(_line IN LISTS _lines)
    if(_line MATCHES "^ *cmd ([A-Z_0-9]+)$")
      set(_command "${CMAKE_MATCH_1}")
    elseif(_command STREQUAL "LC_BUILD_VERSION" AND _line MATCHES "^ *minos ([0-9.]+)$")
      set(_minimum "${CMAKE_MATCH_1}")
      break()
    elseif(_command STREQUAL "LC_VERSION_MIN_MACOSX" AND _line MATCHES "^ *version ([0-9.]+)$")
      set(_minimum "${CMAKE_MATCH_1}")
      break()
    endif()
  endforeach()
  set(${out} "${_minimum}" PARENT_SCOPE)
endfunction()

# The architectures of FILE, as `lipo -archs` prints them.
function(drovek_macho_archs out file)
  execute_process(COMMAND lipo -archs "${file}" OUTPUT_VARIABLE _archs
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(${out} "${_archs}" PARENT_SCOPE)
endfunction()

# The minimum macOS version of FILE's ARCH part; empty for a file that is not
# Mach-O.
function(drovek_macho_minimum_macos out file arch)
  execute_process(COMMAND otool -arch "${arch}" -l "${file}" OUTPUT_VARIABLE _load_commands
                  RESULT_VARIABLE _status ERROR_QUIET)
  set(_minimum "")
  if(_status EQUAL 0)
    drovek_minimum_macos(_minimum "${_load_commands}")
  endif()
  set(${out} "${_minimum}" PARENT_SCOPE)
endfunction()
