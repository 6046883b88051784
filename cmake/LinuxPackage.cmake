# What a distribution wants beside the program, in the .deb and the .tar.gz:
# the licence as a machine-readable copyright file, the changelog in Debian's
# format, the manual page, the desktop entry (made by cmake/DesktopEntry.cmake),
# AppStream metadata and the icons. Made at configure time from LICENSE,
# CHANGELOG.md and packaging/, with the identity of manifest/app.json.
set(_packaging "${PROJECT_SOURCE_DIR}/packaging")
set(_out "${PROJECT_BINARY_DIR}/packaging")
set(_doc_dir "share/doc/${DROVEK_BINARY_NAME}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${PROJECT_SOURCE_DIR}/LICENSE" "${PROJECT_SOURCE_DIR}/CHANGELOG.md"
             "${_packaging}/description.txt")

# The text's lines as a list; a semicolon, CMake's list separator, is kept as
# the placeholder <semicolon> until drovek_restore_semicolons.
function(drovek_read_lines out path)
  file(READ "${path}" text)
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REGEX REPLACE "\n$" "" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()
macro(drovek_restore_semicolons var)
  string(REPLACE "<semicolon>" ";" ${var} "${${var}}")
endmacro()

# Debian's control files continue a field on lines that begin with a space; an
# empty line is written " .".
function(drovek_debian_continuation out lines)
  set(text "")
  foreach(line IN LISTS lines)
    if(line STREQUAL "")
      string(APPEND text " .\n")
    else()
      string(APPEND text " ${line}\n")
    endif()
  endforeach()
  drovek_restore_semicolons(text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# RFC 2822 date of a YYYY-MM-DD day, at noon UTC, as Debian's changelog wants it.
function(drovek_rfc2822_date out day)
  string(REGEX MATCH "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$" _ "${day}")
  math(EXPR y "${CMAKE_MATCH_1}")
  math(EXPR m "${CMAKE_MATCH_2}")
  math(EXPR d "${CMAKE_MATCH_3}")
  # Sakamoto's weekday method: 0 is Sunday.
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  math(EXPR i "${m} - 1")
  list(GET offsets ${i} offset)
  set(yy ${y})
  if(m LESS 3)
    math(EXPR yy "${y} - 1")
  endif()
  math(EXPR weekday "(${yy} + ${yy} / 4 - ${yy} / 100 + ${yy} / 400 + ${offset} + ${d}) % 7")
  set(weekdays Sun Mon Tue Wed Thu Fri Sat)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET weekdays ${weekday} weekday_name)
  list(GET months ${i} month_name)
  set(${out} "${weekday_name}, ${d} ${month_name} ${y} 12:00:00 +0000" PARENT_SCOPE)
endfunction()

# --- CHANGELOG.md: "## VERSION (YYYY-MM-DD)" headings, each followed by
# "- " items whose further lines are indented by two spaces ---

drovek_read_lines(_changelog_lines "${PROJECT_SOURCE_DIR}/CHANGELOG.md")
set(_versions "")
set(_item "")
foreach(_line IN LISTS _changelog_lines)
  if(_line MATCHES "^## ([^ ]+) \\(([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])\\)$")
    set(_version "${CMAKE_MATCH_1}")
    list(APPEND _versions "${_version}")
    set(_date_${_version} "${CMAKE_MATCH_2}")
    set(_items_${_version} "")
  elseif(_line MATCHES "^- (.*)$" AND DEFINED _version)
    list(APPEND _items_${_version} "${CMAKE_MATCH_1}")
  elseif(_line MATCHES "^  ([^ ].*)$" AND _items_${_version})
    # A further line of the last item: joined to it with a space.
    list(POP_BACK _items_${_version} _item)
    list(APPEND _items_${_version} "${_item} ${CMAKE_MATCH_1}")
  elseif(_line MATCHES "^(##|- |  )")
    message(FATAL_ERROR "CHANGELOG.md: cannot read the line \"${_line}\"")
  endif()
endforeach()
list(GET _versions 0 _latest)
if(NOT _latest STREQUAL DROVEK_VERSION)
  message(FATAL_ERROR "CHANGELOG.md: the newest version is ${_latest}, but manifest/app.json "
                      "says ${DROVEK_VERSION}; say what ${DROVEK_VERSION} brings first")
endif()
set(DROVEK_RELEASE_DATE "${_date_${_latest}}")

# Debian's changelog, items wrapped at 80 columns.
set(_debian_changelog "")
set(_metainfo_releases "")
foreach(_version IN LISTS _versions)
  string(APPEND _debian_changelog "${DROVEK_BINARY_NAME} (${_version}) unstable; urgency=medium\n\n")
  string(APPEND _metainfo_releases
         "    <release version=\"${_version}\" date=\"${_date_${_version}}\">\n"
         "      <description>\n        <ul>\n")
  foreach(_item IN LISTS _items_${_version})
    drovek_restore_semicolons(_item)
    # Word by word, without lists, which a semicolon would split.
    set(_rest "${_item}")
    set(_row "  *")
    while(_rest MATCHES "^([^ ]+) *(.*)$")
      set(_word "${CMAKE_MATCH_1}")
      set(_rest "${CMAKE_MATCH_2}")
      string(LENGTH "${_row} ${_word}" _width)
      if(_width GREATER 80)
        string(APPEND _debian_changelog "${_row}\n")
        set(_row "   ")
      endif()
      string(APPEND _row " ${_word}")
    endwhile()
    string(APPEND _debian_changelog "${_row}\n")
    # Software centres show the notes as they are: Markdown's code marks go.
    string(REPLACE "`" "" _item "${_item}")
    drovek_xml_text(_item "${_item}")
    string(APPEND _metainfo_releases "          <li>${_item}</li>\n")
  endforeach()
  drovek_rfc2822_date(_rfc2822 "${_date_${_version}}")
  string(APPEND _debian_changelog "\n -- ${DROVEK_PACKAGE_MAINTAINER}  ${_rfc2822}\n\n")
  string(APPEND _metainfo_releases "        </ul>\n      </description>\n    </release>\n")
endforeach()
string(REGEX REPLACE "\n\n$" "\n" _debian_changelog "${_debian_changelog}")
file(WRITE "${_out}/changelog" "${_debian_changelog}")

# --- the description: paragraphs of packaging/description.txt, which the
# packages carry below the synopsis too ---

drovek_read_lines(_description_lines "${_packaging}/description.txt")
set(DROVEK_METAINFO_DESCRIPTION "")
set(_paragraph "")
# The empty line at the end closes the last paragraph.
list(APPEND _description_lines "")
foreach(_line IN LISTS _description_lines)
  if(_line STREQUAL "" AND NOT _paragraph STREQUAL "")
    drovek_restore_semicolons(_paragraph)
    drovek_xml_text(_paragraph "${_paragraph}")
    string(APPEND DROVEK_METAINFO_DESCRIPTION "    <p>${_paragraph}</p>\n")
    set(_paragraph "")
  elseif(NOT _line STREQUAL "")
    string(STRIP "${_paragraph} ${_line}" _paragraph)
  endif()
endforeach()

# --- copyright: DEP-5, with the text of LICENSE ---

drovek_read_lines(_license_lines "${PROJECT_SOURCE_DIR}/LICENSE")
set(_holders "")
set(_license_text "")
foreach(_line IN LISTS _license_lines)
  if(_line MATCHES "^Copyright \\(c\\) ([0-9][0-9, -]*[0-9]) (.+)$")
    set(DROVEK_COPYRIGHT "${CMAKE_MATCH_1} ${CMAKE_MATCH_2}")
    set(_holders "${CMAKE_MATCH_2}")
  elseif(_holders AND (_license_text OR _line MATCHES "^Permission"))
    list(APPEND _license_text "${_line}")
  endif()
endforeach()
if(NOT _holders OR NOT _license_text)
  message(FATAL_ERROR "LICENSE: no \"Copyright (c) YEAR HOLDERS\" line followed by the licence's terms")
endif()
drovek_debian_continuation(DROVEK_LICENSE_TEXT "${_license_text}")
set(DROVEK_COPYRIGHT_HOLDERS "${_holders}")
configure_file("${_packaging}/copyright.in" "${_out}/copyright" @ONLY)

# --- manual page, desktop entry, AppStream metadata ---

# The manual page names the files where the .deb puts them: under CPack's
# prefix for it, whatever the prefix of this build's own installation.
set(DROVEK_DEB_PREFIX /usr)
set(DROVEK_PRIVATE_DIR "${DROVEK_DEB_PREFIX}/lib/${DROVEK_BINARY_NAME}")
configure_file("${_packaging}/${DROVEK_BINARY_NAME}.1.in" "${_out}/${DROVEK_BINARY_NAME}.1" @ONLY)
drovek_xml_text(DROVEK_METAINFO_NAME "${DROVEK_PRODUCT_NAME}")
drovek_xml_text(DROVEK_METAINFO_SUMMARY "${DROVEK_SUMMARY}")
drovek_xml_text(DROVEK_METAINFO_SUMMARY_ZH_CN "${DROVEK_DESCRIPTION}")
drovek_xml_text(DROVEK_METAINFO_COPYRIGHT_HOLDERS "${DROVEK_COPYRIGHT_HOLDERS}")
# The developers' own reverse-DNS name: the bundle identifier without the
# application's part.
string(REGEX REPLACE "\\.[^.]*$" "" DROVEK_METAINFO_DEVELOPER_ID "${DROVEK_BUNDLE_ID}")
set(DROVEK_METAINFO_RELEASES "${_metainfo_releases}")
configure_file("${_packaging}/metainfo.xml.in" "${_out}/${DROVEK_BUNDLE_ID}.metainfo.xml" @ONLY)

# Compressed as Debian wants them: at most compression, without a time stamp.
add_custom_command(
  OUTPUT "${_out}/changelog.gz" "${_out}/${DROVEK_BINARY_NAME}.1.gz"
  COMMAND gzip -9nkf "${_out}/changelog" "${_out}/${DROVEK_BINARY_NAME}.1"
  DEPENDS "${_out}/changelog" "${_out}/${DROVEK_BINARY_NAME}.1"
  COMMENT "Compressing the changelog and the manual page"
  VERBATIM)
add_custom_target(drovek_linux_docs ALL
  DEPENDS "${_out}/changelog.gz" "${_out}/${DROVEK_BINARY_NAME}.1.gz")

install(FILES "${_out}/copyright" "${_out}/changelog.gz" DESTINATION "${_doc_dir}")
install(FILES "${_out}/${DROVEK_BINARY_NAME}.1.gz" DESTINATION share/man/man1)
install(FILES "${DROVEK_DESKTOP_ENTRY}" DESTINATION share/applications)
install(FILES "${_out}/${DROVEK_BUNDLE_ID}.metainfo.xml" DESTINATION share/metainfo)

# --- the icons ---

include("${CMAKE_CURRENT_LIST_DIR}/IconTheme.cmake")
