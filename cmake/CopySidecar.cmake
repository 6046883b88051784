# Build step: mirrors the server SOURCE beside the application as DESTINATION,
# executable. Runs at every build, so that a server prepared, replaced or
# removed after the configure is followed; a missing one was reported by the
# configure.
if(NOT EXISTS "${SOURCE}")
  file(REMOVE "${DESTINATION}")
  return()
endif()
get_filename_component(_dir "${DESTINATION}" DIRECTORY)
file(MAKE_DIRECTORY "${_dir}")
file(COPY_FILE "${SOURCE}" "${DESTINATION}" ONLY_IF_DIFFERENT)
file(CHMOD "${DESTINATION}" PERMISSIONS
     OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
