# The desktop entry, made from packaging/app.desktop.in with the identity of
# manifest/app.json: the Linux packages install it, and --autostart=on makes
# the user's autostart entry from it. Sets
#
#   DROVEK_SUMMARY        the one-line summary in English, which the desktop
#                         entry and the AppStream metadata carry with app.json's
#                         description as its Chinese (zh_CN) translation
#   DROVEK_DESKTOP_ENTRY  the path of the desktop entry made
set(_summary_file "${PROJECT_SOURCE_DIR}/packaging/summary.txt")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_summary_file}")
file(STRINGS "${_summary_file}" DROVEK_SUMMARY LIMIT_COUNT 1)

set(DROVEK_DESKTOP_ENTRY "${PROJECT_BINARY_DIR}/packaging/${DROVEK_BUNDLE_ID}.desktop")
configure_file("${PROJECT_SOURCE_DIR}/packaging/app.desktop.in" "${DROVEK_DESKTOP_ENTRY}" @ONLY)
