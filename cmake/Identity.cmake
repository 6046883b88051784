# The application's identity, read once from manifest/app.json, its one source
# of truth. Everything that names the application (build_config.h, the compiled
# manifest, Info.plist, the desktop entry, the AppStream metadata, the manual
# page, the packages) takes these variables:
#
#   DROVEK_PRODUCT_NAME   display name
#   DROVEK_BINARY_NAME    main executable and package name
#   DROVEK_VERSION        major.minor.patch
#   DROVEK_DESCRIPTION    one-line description
#   DROVEK_BUNDLE_ID      reverse-DNS bundle identifier
#   DROVEK_MACOS_MINIMUM  minimum macOS version of the bundle
#
# Included before project(), which takes the version.
set(DROVEK_MANIFEST "${CMAKE_CURRENT_LIST_DIR}/../manifest/app.json")
file(READ "${DROVEK_MANIFEST}" DROVEK_MANIFEST_JSON)
# file(READ) alone would not rerun the configure when app.json changes.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${DROVEK_MANIFEST}")

string(JSON DROVEK_PRODUCT_NAME GET "${DROVEK_MANIFEST_JSON}" productName)
string(JSON DROVEK_BINARY_NAME GET "${DROVEK_MANIFEST_JSON}" mainBinaryName)
string(JSON DROVEK_VERSION GET "${DROVEK_MANIFEST_JSON}" version)
string(JSON DROVEK_DESCRIPTION GET "${DROVEK_MANIFEST_JSON}" description)
string(JSON DROVEK_BUNDLE_ID GET "${DROVEK_MANIFEST_JSON}" identifier)
string(JSON DROVEK_MACOS_MINIMUM GET "${DROVEK_MANIFEST_JSON}" bundle macOS minimumSystemVersion)

# A semantic version without pre-release or build part.
if(NOT DROVEK_VERSION MATCHES "^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)$")
  message(FATAL_ERROR "manifest/app.json: version \"${DROVEK_VERSION}\" is not major.minor.patch")
endif()
