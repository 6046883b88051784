# The Mach-O checks of the macOS bundle, against samples of what lipo -archs
# and otool -l print: the parsing runs wherever the tests run, the tools only
# on a Mac.
#
# Usage: cmake -DMODULE=cmake/MachO.cmake -P macho_check.cmake
include("${MODULE}")
set(_failures 0)
macro(expect what got want)
  if(NOT "${got}" STREQUAL "${want}")
    message(SEND_ERROR "${what}: expected \"${want}\", found \"${got}\"")
    math(EXPR _failures "${_failures} + 1")
  endif()
endmacro()

# lipo -archs: the x86-64 slice counts, alone or in a universal file.
foreach(_case "x86_64=TRUE" "x86_64 arm64=TRUE" "arm64 x86_64\n=TRUE" "arm64=FALSE"
              "x86_64h=FALSE" "arm64 arm64e=FALSE" "=FALSE")
  string(REGEX MATCH "^(.*)=(TRUE|FALSE)$" _ "${_case}")
  drovek_archs_include(_fits "${CMAKE_MATCH_1}" x86_64)
  expect("x86_64 in \"${CMAKE_MATCH_1}\"" "${_fits}" "${CMAKE_MATCH_2}")
endforeach()

# otool -l of a library linked by a current linker: LC_BUILD_VERSION, after
# load commands whose "version" lines are not the minimum.
set(_build_version [=[
Load command 10
      cmd LC_SOURCE_VERSION
  cmdsize 16
  version 0.0
Load command 11
          cmd LC_LOAD_DYLIB
      cmdsize 56
         name /usr/lib/libSystem.B.dylib (offset 24)
   time stamp 2 Thu Jan  1 01:00:02 1970
      current version 1319.0.0
compatibility version 1.0.0
Load command 12
      cmd LC_BUILD_VERSION
  cmdsize 32
 platform 1
    minos 13.0
      sdk 14.2
   ntools 1
     tool 3
  version 1022.1
]=])
drovek_minimum_macos(_minimum "${_build_version}")
expect("minos of LC_BUILD_VERSION" "${_minimum}" "13.0")

# An older linker's LC_VERSION_MIN_MACOSX.
set(_version_min [=[
Load command 9
      cmd LC_VERSION_MIN_MACOSX
  cmdsize 16
  version 10.13
      sdk 10.15
Load command 10
      cmd LC_SOURCE_VERSION
  cmdsize 16
  version 0.0
]=])
drovek_minimum_macos(_minimum "${_version_min}")
expect("version of LC_VERSION_MIN_MACOSX" "${_minimum}" "10.13")

drovek_minimum_macos(_minimum "Load command 0\n      cmd LC_SEGMENT_64\n  version 1.2\n")
expect("a file with neither" "${_minimum}" "")

# The figures compare as versions: 10.9 is older than 10.13.
foreach(_case "10.13=FALSE" "10.9=FALSE" "10.13.4=TRUE" "10.14=TRUE" "11.0=TRUE")
  string(REGEX MATCH "^(.*)=(TRUE|FALSE)$" _ "${_case}")
  set(_newer FALSE)
  if(CMAKE_MATCH_1 VERSION_GREATER "10.13")
    set(_newer TRUE)
  endif()
  expect("${CMAKE_MATCH_1} newer than 10.13" "${_newer}" "${CMAKE_MATCH_2}")
endforeach()

if(_failures)
  message(FATAL_ERROR "${_failures} Mach-O check(s) failed")
endif()
message(STATUS "Mach-O checks as expected")
