# Install step on macOS: signs the installed bundle DROVEK_BUNDLE with the
# hardened runtime as DROVEK_CODESIGN_IDENTITY. The libraries copied into
# Contents/Frameworks and the sidecar go first: the bundle's signature seals
# the code nested in it, which must be signed by then, and with the same
# identity, since the hardened runtime loads only libraries of the same team.
set(_app "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${DROVEK_BUNDLE}")
file(GLOB _libraries "${_app}/Contents/Frameworks/*")
foreach(_code ${_libraries} "${_app}/Contents/MacOS/${DROVEK_SIDECAR_NAME}" "${_app}")
  message(STATUS "Signing: ${_code}")
  execute_process(
    COMMAND codesign --force --options runtime --timestamp --sign "${DROVEK_CODESIGN_IDENTITY}"
            "${_code}"
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
execute_process(COMMAND codesign --verify --strict --verbose=2 "${_app}" COMMAND_ERROR_IS_FATAL ANY)
