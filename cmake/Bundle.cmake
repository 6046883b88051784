# Bundles and packages of drovek-server-app: the server packed beside the
# application as its sidecar, the macOS .app in a .dmg, the Linux .deb and
# .tar.gz. Names and bundle settings come from manifest/app.json.
set(_manifest_dir "${PROJECT_SOURCE_DIR}/manifest")
set(_bundle_dir "${PROJECT_BINARY_DIR}/bundle")

# --- the sidecar ---

string(JSON _external_bin_count LENGTH "${DROVEK_MANIFEST_JSON}" bundle externalBin)
if(NOT _external_bin_count EQUAL 1)
  message(FATAL_ERROR "manifest/app.json: bundle.externalBin must name exactly one executable")
endif()
string(JSON _external_bin GET "${DROVEK_MANIFEST_JSON}" bundle externalBin 0)
# The file provided carries the target triple; the packed copy goes without it.
get_filename_component(DROVEK_SIDECAR_NAME "${_external_bin}" NAME)
set(DROVEK_SIDECAR "" CACHE FILEPATH
    "Server executable to pack as the sidecar; empty: manifest/${_external_bin}-<target triple>")
if(DROVEK_SIDECAR)
  set(_sidecar "${DROVEK_SIDECAR}")
else()
  set(_sidecar "${_manifest_dir}/${_external_bin}-${DROVEK_TARGET_TRIPLE}")
endif()
set(_prepare_hint "run scripts/prepare-sidecar.sh [path/to/drovek-server] first")
if(NOT EXISTS "${_sidecar}")
  message(STATUS "No server to pack as the sidecar: ${_sidecar} is missing. "
                 "The build goes on without it; to make packages, ${_prepare_hint}.")
endif()

# A development build finds its server beside itself, as an installed one does.
add_custom_target(drovek_sidecar
  COMMAND "${CMAKE_COMMAND}" "-DSOURCE=${_sidecar}"
          "-DDESTINATION=$<TARGET_FILE_DIR:drovek-server-app>/${DROVEK_SIDECAR_NAME}"
          -P "${CMAKE_CURRENT_LIST_DIR}/CopySidecar.cmake"
  COMMENT "Updating the sidecar beside ${DROVEK_BINARY_NAME}"
  VERBATIM)
add_dependencies(drovek-server-app drovek_sidecar)

# Installing without the server would make a package that cannot start it;
# installing the stand-in, one that looks real and runs a fake: it is packed
# only when asked for by name, DROVEK_PACK_STANDIN=1 (for trying the packages).
install(CODE "
  if(NOT EXISTS [==[${_sidecar}]==])
    message(FATAL_ERROR [==[No server to pack as the sidecar: ${_sidecar} is missing; ${_prepare_hint}.]==])
  endif()
  file(STRINGS [==[${_sidecar}]==] _standin LIMIT_COUNT 1 REGEX [==[${DROVEK_STANDIN_MARK}]==])
  if(_standin AND NOT \"\$ENV{DROVEK_PACK_STANDIN}\" STREQUAL 1)
    message(FATAL_ERROR [==[The server to pack as the sidecar, ${_sidecar}, is the stand-in server, which only imitates drovek-server. Give the real one with scripts/prepare-sidecar.sh path/to/drovek-server, or set DROVEK_PACK_STANDIN=1 to pack the stand-in all the same.]==])
  endif()")

# --- icons ---

# The .icns becomes the macOS bundle's icon; the Linux packages carry the icon
# theme of IconTheme.cmake.
string(JSON _icon_count LENGTH "${DROVEK_MANIFEST_JSON}" bundle icon)
math(EXPR _last_icon "${_icon_count} - 1")
foreach(_i RANGE ${_last_icon})
  string(JSON _icon GET "${DROVEK_MANIFEST_JSON}" bundle icon ${_i})
  get_filename_component(_icon_file "${_icon}" NAME)
  if(_icon_file MATCHES "\\.icns$")
    set(_icns "${_manifest_dir}/${_icon}")
    set(DROVEK_PLIST_ICON_FILE "${_icon_file}")
  endif()
endforeach()
if(NOT DEFINED _icns)
  message(FATAL_ERROR "manifest/app.json: the bundle's icon list holds no .icns")
endif()

# --- Info.plist ---

# Generated on every platform, so that it is checked wherever the tests run.
function(drovek_xml_text out text)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
drovek_xml_text(DROVEK_PLIST_PRODUCT_NAME "${DROVEK_PRODUCT_NAME}")
drovek_xml_text(DROVEK_PLIST_BINARY_NAME "${DROVEK_BINARY_NAME}")
drovek_xml_text(DROVEK_PLIST_BUNDLE_ID "${DROVEK_BUNDLE_ID}")
drovek_xml_text(DROVEK_PLIST_VERSION "${DROVEK_VERSION}")
drovek_xml_text(DROVEK_PLIST_ICON_FILE "${DROVEK_PLIST_ICON_FILE}")
drovek_xml_text(DROVEK_PLIST_MINIMUM_SYSTEM_VERSION "${DROVEK_MACOS_MINIMUM}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/Info.plist.in" "${_bundle_dir}/Info.plist" @ONLY)
set_target_properties(drovek-server-app PROPERTIES MACOSX_BUNDLE_INFO_PLIST "${_bundle_dir}/Info.plist")

# --- installation ---

set(DROVEK_PACKAGE_MAINTAINER "drovek developers <dev@drovek.dev>" CACHE STRING
    "Maintainer named in the packages")

if(APPLE)
  # Contents/MacOS holds the application and, copied there by drovek_sidecar,
  # its server; Contents/Resources the icon.
  set_target_properties(drovek-server-app PROPERTIES MACOSX_BUNDLE TRUE)
  target_sources(drovek-server-app PRIVATE "${_icns}")
  set_source_files_properties("${_icns}" TARGET_DIRECTORY drovek-server-app
                              PROPERTIES MACOSX_PACKAGE_LOCATION Resources)
  # The bundle is installed under the name Finder shows.
  set(_installed_bundle "${DROVEK_PRODUCT_NAME}.app")
  install(DIRECTORY "$<TARGET_BUNDLE_DIR:drovek-server-app>/" DESTINATION "${_installed_bundle}"
          USE_SOURCE_PERMISSIONS)
  # Copies the libraries the executables link from outside the system (wxWidgets
  # and the rest from Homebrew) into Contents/Frameworks and points the
  # executables at them, so that the bundle runs on a Mac without them. Then,
  # when packing, strips the two executables. Signing, below, comes after both:
  # rewriting an executable breaks its signature.
  install(CODE "
    include(BundleUtilities)
    set(BU_CHMOD_BUNDLE_ITEMS ON)
    set(_app \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${_installed_bundle}\")
    fixup_bundle(\"\${_app}\" \"\" \"\")
    if(CMAKE_INSTALL_DO_STRIP)
      foreach(_exe [==[${DROVEK_BINARY_NAME}]==] [==[${DROVEK_SIDECAR_NAME}]==])
        execute_process(COMMAND [==[${CMAKE_STRIP}]==] \"\${_app}/Contents/MacOS/\${_exe}\"
                        COMMAND_ERROR_IS_FATAL ANY)
      endforeach()
    endif()
    set(DROVEK_BUNDLE [==[${_installed_bundle}]==])
    set(DROVEK_SIDECAR_NAME [==[${DROVEK_SIDECAR_NAME}]==])
    set(DROVEK_ARCH [==[${CMAKE_OSX_ARCHITECTURES}]==])
    set(DROVEK_TARGET_TRIPLE [==[${DROVEK_TARGET_TRIPLE}]==])
    set(DROVEK_MACOS_MINIMUM [==[${DROVEK_MACOS_MINIMUM}]==])")
  install(SCRIPT "${CMAKE_CURRENT_LIST_DIR}/CheckBundle.cmake")

  set(DROVEK_CODESIGN_IDENTITY "" CACHE STRING
      "Identity that signs the installed bundle (codesign --sign); \"-\": ad hoc; empty: left unsigned")
  if(DROVEK_CODESIGN_IDENTITY)
    install(CODE "set(DROVEK_CODESIGN_IDENTITY [==[${DROVEK_CODESIGN_IDENTITY}]==])")
    install(SCRIPT "${CMAKE_CURRENT_LIST_DIR}/SignBundle.cmake")
  endif()
else()
  # The application (the executable the user starts and the shell it hands
  # over to) and its server side by side in a private directory, as discovery
  # expects; on the PATH only a script that runs it from there.
  set(_private_dir "lib/${DROVEK_BINARY_NAME}")
  install(TARGETS drovek-server-app drovek-server-app-shell RUNTIME DESTINATION "${_private_dir}")
  # The window's web processes load it from beside the executable, from a
  # folder of its own (which also keeps ldconfig out of the package scripts:
  # it is no library of the system's).
  install(TARGETS drovek-web-policy LIBRARY DESTINATION "${_private_dir}/web-extensions")
  install(PROGRAMS "${_sidecar}" DESTINATION "${_private_dir}" RENAME "${DROVEK_SIDECAR_NAME}")
  # install(TARGETS) strips both executables of the application when packing;
  # the server is stripped here, as a distribution wants every executable.
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND [==[${CMAKE_STRIP}]==]
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${_private_dir}/${DROVEK_SIDECAR_NAME}\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()")
  configure_file("${CMAKE_CURRENT_LIST_DIR}/launcher.sh.in" "${_bundle_dir}/${DROVEK_BINARY_NAME}" @ONLY)
  install(PROGRAMS "${_bundle_dir}/${DROVEK_BINARY_NAME}" DESTINATION bin)
  include("${CMAKE_CURRENT_LIST_DIR}/LinuxPackage.cmake")
endif()

# --- packages ---

set(CPACK_PACKAGE_NAME "${DROVEK_BINARY_NAME}")
set(CPACK_PACKAGE_VERSION "${DROVEK_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${DROVEK_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "${DROVEK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
# Named after the processor the build is for: on a Mac that is not the build
# machine's own.
if(APPLE)
  set(CPACK_SYSTEM_NAME "${CMAKE_SYSTEM_NAME}-${CMAKE_OSX_ARCHITECTURES}")
else()
  set(CPACK_SYSTEM_NAME "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")
endif()
set(CPACK_STRIP_FILES ON)
if(APPLE)
  set(CPACK_GENERATOR DragNDrop)
  set(CPACK_DMG_VOLUME_NAME "${DROVEK_PRODUCT_NAME}")
else()
  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION net)
  # Below the synopsis; read here, since CPack would escape the file's
  # apostrophes for XML.
  file(READ "${PROJECT_SOURCE_DIR}/packaging/description.txt" CPACK_DEBIAN_PACKAGE_DESCRIPTION)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
      OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # "打开配置文件" hands server.toml to xdg-open.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS xdg-utils)
endif()
include(CPack)
