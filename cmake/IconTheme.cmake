# The application's icons in the hicolor theme, all drawn by tools/icongen:
# the application icon at every size themes have a folder for and scalable,
# the tray icon that panels draw as it is, and the symbolic one that they
# recolour. Installed under share/icons (the .deb and the .tar.gz), and laid
# out the same way in icons/ beside the built executable, where a build finds
# them as an installed application finds them in the system's themes.
set(_icons "${PROJECT_SOURCE_DIR}/manifest/icons")
set(_beside "$<TARGET_FILE_DIR:drovek-server-app>/icons/hicolor")

# Pairs: the drawn file, and its place in the theme.
set(_theme "")
foreach(_size 16 22 24 32 48 64 128 256 512)
  list(APPEND _theme "${_size}x${_size}.png" "${_size}x${_size}/apps/${DROVEK_BUNDLE_ID}.png")
endforeach()
list(APPEND _theme
  icon.svg "scalable/apps/${DROVEK_BUNDLE_ID}.svg"
  tray-outlined.svg "scalable/apps/${DROVEK_BUNDLE_ID}-tray.svg"
  tray-symbolic.svg "symbolic/apps/${DROVEK_BUNDLE_ID}-symbolic.svg")

set(_copies "")
set(_sources "")
list(LENGTH _theme _count)
math(EXPR _last "${_count} - 1")
foreach(_i RANGE 0 ${_last} 2)
  math(EXPR _j "${_i} + 1")
  list(GET _theme ${_i} _file)
  list(GET _theme ${_j} _place)
  get_filename_component(_dir "${_place}" DIRECTORY)
  get_filename_component(_name "${_place}" NAME)
  install(FILES "${_icons}/${_file}" DESTINATION "share/icons/hicolor/${_dir}" RENAME "${_name}")
  list(APPEND _copies
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${_beside}/${_dir}"
    COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${_icons}/${_file}" "${_beside}/${_place}")
  list(APPEND _sources "${_icons}/${_file}")
endforeach()

add_custom_target(drovek_icon_theme ${_copies}
  DEPENDS ${_sources}
  COMMENT "Updating the icon theme beside ${DROVEK_BINARY_NAME}"
  VERBATIM)
add_dependencies(drovek-server-app drovek_icon_theme)
