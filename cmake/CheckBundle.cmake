# Install step on macOS, after the libraries are copied into the installed
# bundle DROVEK_BUNDLE and before it is signed: everything in it must run
# where its Info.plist says, on DROVEK_ARCH and macOS DROVEK_MACOS_MINIMUM.
include("${CMAKE_CURRENT_LIST_DIR}/MachO.cmake")
set(_app "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${DROVEK_BUNDLE}")

# The server is prepared separately, so it is the one file that may be built
# for another processor.
set(_sidecar "${_app}/Contents/MacOS/${DROVEK_SIDECAR_NAME}")
drovek_macho_archs(_archs "${_sidecar}")
drovek_archs_include(_fits "${_archs}" "${DROVEK_ARCH}")
if(NOT _fits)
  message(FATAL_ERROR "The server packed as the sidecar is built for ${_archs}, not for "
                      "${DROVEK_ARCH}: prepare a drovek-server built for ${DROVEK_TARGET_TRIPLE} "
                      "with scripts/prepare-sidecar.sh path/to/drovek-server")
endif()

# A library built on a newer Mac than the bundle claims to run on would stop
# it from launching there.
file(GLOB _code "${_app}/Contents/MacOS/*" "${_app}/Contents/Frameworks/*")
set(_too_new "")
foreach(_file IN LISTS _code)
  drovek_macho_minimum_macos(_minimum "${_file}" "${DROVEK_ARCH}")
  get_filename_component(_name "${_file}" NAME)
  if(_minimum STREQUAL "")
    message(FATAL_ERROR "Cannot read the minimum macOS version of ${_name} (otool -l ${_file})")
  elseif(_minimum VERSION_GREATER DROVEK_MACOS_MINIMUM)
    string(APPEND _too_new "\n  ${_name}: macOS ${_minimum}")
  endif()
endforeach()
if(_too_new)
  message(FATAL_ERROR "The bundle declares macOS ${DROVEK_MACOS_MINIMUM} as its minimum, but "
                      "these need a later one:${_too_new}\nBuild the libraries for macOS "
                      "${DROVEK_MACOS_MINIMUM} with scripts/macos-deps and configure with them, "
                      "as the README's macOS section says.")
endif()
message(STATUS "Checked: everything in ${DROVEK_BUNDLE} runs on ${DROVEK_ARCH}, "
               "macOS ${DROVEK_MACOS_MINIMUM} and later")
