# rangekit_library_headers(<out-var>): the public headers, every header
# directly in library/rangekit/, as absolute paths in name order. A header
# added there is installed, and built on by the consumer tests, with no
# other edit; the configuration is redone when one is added or removed.
function(rangekit_library_headers out)
  file(GLOB headers LIST_DIRECTORIES false CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/library/rangekit/*.hpp)
  list(SORT headers)
  if(NOT headers)
    message(FATAL_ERROR "no public header in ${PROJECT_SOURCE_DIR}/library/rangekit/")
  endif()
  set(${out} ${headers} PARENT_SCOPE)
endfunction()

# rangekit_public_headers(<out-var> <header>...): the given headers and every
# header they include with a quoted #include, transitively, as absolute
# paths. A quoted include is looked up as the compiler looks it up: beside
# the including file, then in library/, then at the top of the tree (the
# library target's include directories, in order). Every #include line
# counts, whatever #if it sits under; one that resolves nowhere stops the
# configuration, so an installed header can never include a missing one.
function(rangekit_public_headers out)
  set(todo ${ARGN})
  set(seen "")
  while(todo)
    list(POP_FRONT todo header)
    if(header IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${header})
    get_filename_component(here ${header} DIRECTORY)
    file(STRINGS ${header} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX MATCH "\"([^\"]+)\"" _ "${line}")
      set(name ${CMAKE_MATCH_1})
      set(found "")
      foreach(base IN ITEMS ${here} ${PROJECT_SOURCE_DIR}/library ${PROJECT_SOURCE_DIR})
        if(EXISTS ${base}/${name} AND NOT IS_DIRECTORY ${base}/${name})
          cmake_path(SET found NORMALIZE ${base}/${name})
          break()
        endif()
      endforeach()
      if(NOT found)
        message(FATAL_ERROR "${header} includes \"${name}\", found neither beside it nor in library/ "
                            "nor at the top of the tree")
      endif()
      list(APPEND todo ${found})
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# rangekit_install_headers(<component> <header>...): installs each header
# with its place in the tree kept, so that the quoted includes resolve
# against <includedir> and <includedir>/rangekit as they do against
# library/ and the top of the tree: library/X goes to <includedir>/X, any
# other file F of the tree to <includedir>/rangekit/F.
function(rangekit_install_headers component)
  set(destinations "")
  set(library_dir ${PROJECT_SOURCE_DIR}/library)
  foreach(header IN LISTS ARGN)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${header} NORMALIZE in_tree)
    if(NOT in_tree)
      message(FATAL_ERROR "public header ${header} is outside the source tree")
    endif()
    cmake_path(IS_PREFIX library_dir ${header} NORMALIZE in_library)
    if(in_library)
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/library ${header})
    else()
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${header})
      set(rel rangekit/${rel})
    endif()
    if(rel IN_LIST destinations)
      message(FATAL_ERROR "two public headers would be installed as ${CMAKE_INSTALL_INCLUDEDIR}/${rel}")
    endif()
    list(APPEND destinations ${rel})
    get_filename_component(dir ${rel} DIRECTORY)
    install(FILES ${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${dir} COMPONENT ${component})
  endforeach()
endfunction()
