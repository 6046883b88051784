# What the macOS build needs to know of a Mach-O file, read with the Xcode
# command line tools: its architectures (lipo -archs) and the oldest macOS it
# runs on (otool -l); and which library files the build links. The parsing
# functions take the tools' output, and the library files are found without
# them, so that all of it but the tools' runs is tested wherever the tests run.

# Whether the output of `lipo -archs` ("x86_64", "x86_64 arm64", ...) names
# ARCH.
function(drovek_archs_include out archs arch)
  string(REGEX MATCH "(^| )${arch}( |\n|$)" _found "${archs}")
  if(_found)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# The minimum macOS version in the output of `otool -l`: "minos" of
# LC_BUILD_VERSION (written by the linkers of macOS 10.14 and later) or
# "version" of LC_VERSION_MIN_MACOSX (older ones); empty when it has neither.
function(drovek_minimum_macos out load_commands)
  string(REPLACE ";" "," _text "${load_commands}")
  string(REPLACE "\n" ";" _lines "${_text}")
  set(_command "")
  set(_minimum "")
  foreach(_line IN LISTS _lines)
    if(_line MATCHES "^ *cmd ([A-Z_0-9]+)$")
      set(_command "${CMAKE_MATCH_1}")
    elseif(_command STREQUAL "LC_BUILD_VERSION" AND _line MATCHES "^ *minos ([0-9.]+)$")
      set(_minimum "${CMAKE_MATCH_1}")
      break()
    elseif(_command STREQUAL "LC_VERSION_MIN_MACOSX" AND _line MATCHES "^ *version ([0-9.]+)$")
      set(_minimum "${CMAKE_MATCH_1}")
      break()
    endif()
  endforeach()
  set(${out} "${_minimum}" PARENT_SCOPE)
endfunction()

# The architectures of FILE, as `lipo -archs` prints them.
function(drovek_macho_archs out file)
  execute_process(COMMAND lipo -archs "${file}" OUTPUT_VARIABLE _archs
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(${out} "${_archs}" PARENT_SCOPE)
endfunction()

# The minimum macOS version of FILE's ARCH part; empty for a file that is not
# Mach-O.
function(drovek_macho_minimum_macos out file arch)
  execute_process(COMMAND otool -arch "${arch}" -l "${file}" OUTPUT_VARIABLE _load_commands
                  RESULT_VARIABLE _status ERROR_QUIET)
  set(_minimum "")
  if(_status EQUAL 0)
    drovek_minimum_macos(_minimum "${_load_commands}")
  endif()
  set(${out} "${_minimum}" PARENT_SCOPE)
endfunction()

# The library files that link items name: absolute paths of libraries, and
# -l names found in the -L folders among the items. Frameworks, flags,
# generator expressions and the names found in no -L folder (the SDK's own
# libraries) name none.
function(drovek_link_item_files out items)
  set(_dirs "")
  foreach(_item IN LISTS items)
    if(_item MATCHES "^-L(.+)$")
      list(APPEND _dirs "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(_files "")
  foreach(_item IN LISTS items)
    if(_item MATCHES "^-l(.+)$")
      # As the linker looks: folder by folder, a dynamic library first.
      set(_name "${CMAKE_MATCH_1}")
      set(_found "")
      foreach(_dir IN LISTS _dirs)
        foreach(_file "${_dir}/lib${_name}.dylib" "${_dir}/lib${_name}.a")
          if(NOT _found AND EXISTS "${_file}")
            set(_found "${_file}")
          endif()
        endforeach()
      endforeach()
      list(APPEND _files ${_found})
    elseif(IS_ABSOLUTE "${_item}" AND _item MATCHES "\\.(dylib|a)$" AND EXISTS "${_item}")
      list(APPEND _files "${_item}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES _files)
  set(${out} "${_files}" PARENT_SCOPE)
endfunction()

function(_drovek_targets_below out dir)
  get_directory_property(_targets DIRECTORY "${dir}" BUILDSYSTEM_TARGETS)
  get_directory_property(_subdirs DIRECTORY "${dir}" SUBDIRECTORIES)
  foreach(_subdir IN LISTS _subdirs)
    _drovek_targets_below(_more "${_subdir}")
    list(APPEND _targets ${_more})
  endforeach()
  set(${out} "${_targets}" PARENT_SCOPE)
endfunction()

# The library files that the targets defined in DIR and below link, directly
# or through the targets they link (imported ones among them), at configure
# time's end.
function(drovek_linked_library_files out dir)
  _drovek_targets_below(_pending "${dir}")
  set(_seen "")
  set(_items "")
  set(_unseen "")
  while(_pending)
    list(POP_FRONT _pending _target)
    if(_target IN_LIST _seen)
      continue()
    endif()
    list(APPEND _seen "${_target}")
    get_target_property(_type "${_target}" TYPE)
    get_target_property(_imported "${_target}" IMPORTED)
    set(_links "")
    foreach(_property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(_value "${_target}" ${_property})
      if(_value)
        list(APPEND _links ${_value})
      endif()
    endforeach()
    if(_imported AND NOT _type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(_configs "${_target}" IMPORTED_CONFIGURATIONS)
      set(_properties IMPORTED_LOCATION)
      if(NOT _configs)
        set(_configs "")
      endif()
      foreach(_config IN LISTS _configs)
        string(TOUPPER "${_config}" _config)
        list(APPEND _properties "IMPORTED_LOCATION_${_config}")
      endforeach()
      foreach(_property IN LISTS _properties)
        get_target_property(_location "${_target}" ${_property})
        if(_location)
          list(APPEND _items "${_location}")
        endif()
      endforeach()
    endif()
    foreach(_item IN LISTS _links)
      if(_item MATCHES "^\\$<LINK_ONLY:(.+)>$")
        set(_item "${CMAKE_MATCH_1}")
      endif()
      if(TARGET "${_item}")
        list(APPEND _pending "${_item}")
      elseif(_item MATCHES "^[A-Za-z0-9_.+-]+::[A-Za-z0-9_.+-]+$")
        # An imported target that only its own directory sees.
        list(APPEND _unseen "${_item}")
      else()
        list(APPEND _items "${_item}")
      endif()
    endforeach()
  endwhile()
  if(_unseen)
    list(REMOVE_DUPLICATES _unseen)
    message(FATAL_ERROR "Cannot read the libraries of ${_unseen} from ${dir}: import them "
                        "with GLOBAL (pkg_check_modules) or through find_package.")
  endif()
  drovek_link_item_files(_files "${_items}")
  set(${out} "${_files}" PARENT_SCOPE)
endfunction()

# Stops configuring when a library that the build links is not built for
# ARCH, naming each one, with the way to get fitting ones: on an Apple-silicon
# Mac, Homebrew's libraries are arm64, and the linker would only warn that it
# ignores them before failing on the symbols they hold.
function(drovek_check_linked_architectures dir arch)
  drovek_linked_library_files(_files "${dir}")
  set(_misfits "")
  foreach(_file IN LISTS _files)
    drovek_macho_archs(_archs "${_file}")
    drovek_archs_include(_fits "${_archs}" "${arch}")
    if(NOT _fits)
      string(APPEND _misfits "\n  ${_file}: ${_archs}")
    endif()
  endforeach()
  if(_misfits)
    message(FATAL_ERROR "The application is built for ${arch}, but these libraries are not:"
      "${_misfits}\nOn an Apple-silicon Mac, install a second, x86-64 Homebrew under /usr/local "
      "and work in a shell under Rosetta with its environment (arch -x86_64 /bin/zsh, then "
      "eval \"$(/usr/local/bin/brew shellenv)\"): install the libraries with it and run "
      "scripts/macos-deps, as the README's macOS section says; then delete build/ and configure "
      "again.")
  endif()
endfunction()
