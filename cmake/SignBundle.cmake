# Install step on macOS: signs the installed bundle DROVEK_BUNDLE as
# DROVEK_CODESIGN_IDENTITY. The libraries copied into Contents/Frameworks and
# the sidecar go first: the bundle's signature seals the code nested in it,
# which must be signed by then, and with the same identity, since the hardened
# runtime loads only libraries of the same team.
#
# "-" signs ad hoc, for trying the bundle on this Mac: without the hardened
# runtime, which would refuse the copied libraries (an ad-hoc signature names
# no team), and without a secure timestamp, which needs a real identity.
set(_app "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${DROVEK_BUNDLE}")
if(DROVEK_CODESIGN_IDENTITY STREQUAL "-")
  set(_options "")
else()
  set(_options --options runtime --timestamp)
endif()
file(GLOB _libraries "${_app}/Contents/Frameworks/*")
foreach(_code ${_libraries} "${_app}/Contents/MacOS/${DROVEK_SIDECAR_NAME}" "${_app}")
  message(STATUS "Signing: ${_code}")
  execute_process(
    COMMAND codesign --force ${_options} --sign "${DROVEK_CODESIGN_IDENTITY}" "${_code}"
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
execute_process(COMMAND codesign --verify --strict --verbose=2 "${_app}" COMMAND_ERROR_IS_FATAL ANY)
