# Where an installation puts its files (GNUInstallDirs under CMAKE_INSTALL_PREFIX), and the paths
# the installed program finds them by, relative to the folder of the executable: an installed
# tree works wherever it is moved or unpacked, and never looks into the build or source tree.
#
#   bin/vorel                                  the executable
#   <libdir>/vorel/libApp.so, libAppWeb.so,    the application's libraries and the inference
#     libonnxruntime.so.1                      runtime, private to it
#   share/vorel/                               read-only data: tokenizer ranks, dictionaries,
#                                              the voice model (PathUtils::dataPath)
#   share/applications, share/icons/hicolor,   desktop integration (packaging/linux)
#     share/metainfo
#   share/doc/vorel/                           licence texts
include(GNUInstallDirs)

set(VOREL_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
set(VOREL_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR}/vorel)
set(VOREL_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/vorel)
set(VOREL_INSTALL_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/vorel)
foreach(dir VOREL_INSTALL_BINDIR VOREL_INSTALL_LIBDIR VOREL_INSTALL_DATADIR)
  if(IS_ABSOLUTE "${${dir}}")
    message(FATAL_ERROR "${dir} is ${${dir}}: install folders must be relative to the prefix, so the installed tree can move")
  endif()
endforeach()

# The data folder and the library folder as seen from the executable's folder ("../share/vorel").
cmake_path(RELATIVE_PATH VOREL_INSTALL_LIBDIR BASE_DIRECTORY ${VOREL_INSTALL_BINDIR} OUTPUT_VARIABLE VOREL_LIBDIR_FROM_BIN)
cmake_path(RELATIVE_PATH VOREL_INSTALL_DATADIR BASE_DIRECTORY ${VOREL_INSTALL_BINDIR} OUTPUT_VARIABLE VOREL_DATADIR_FROM_BIN)
configure_file(${CMAKE_CURRENT_LIST_DIR}/install_layout.h.in ${CMAKE_BINARY_DIR}/generated/install_layout.h @ONLY)

# The application's read-only data: copied to data/ in the build tree, where the build's programs
# find it beside them, and installed into VOREL_INSTALL_DATADIR; `subfolder` is the place under
# both ("." for the top).
#   vorel_ship_data(<subfolder> FILES <file>... | DIRECTORY <folder>)
set(VOREL_DATA_DIR ${CMAKE_BINARY_DIR}/data)
add_custom_target(vorel_data ALL)
set_property(GLOBAL PROPERTY VOREL_DATA_COUNT 0)
function(vorel_ship_data subfolder)
  cmake_parse_arguments(S "" "DIRECTORY" "FILES" ${ARGN})
  cmake_path(APPEND VOREL_DATA_DIR ${subfolder} OUTPUT_VARIABLE target_dir)
  cmake_path(NORMAL_PATH target_dir)
  cmake_path(APPEND VOREL_INSTALL_DATADIR ${subfolder} OUTPUT_VARIABLE install_dir)
  cmake_path(NORMAL_PATH install_dir)
  # One target per call, so that a call from any folder of the project joins `vorel_data`.
  get_property(index GLOBAL PROPERTY VOREL_DATA_COUNT)
  math(EXPR next "${index} + 1")
  set_property(GLOBAL PROPERTY VOREL_DATA_COUNT ${next})
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/vorel_data_${index}.stamp)
  if(S_DIRECTORY)
    file(GLOB_RECURSE depends CONFIGURE_DEPENDS ${S_DIRECTORY}/*)
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} -E copy_directory ${S_DIRECTORY} ${target_dir}
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${depends} COMMENT "Copying ${subfolder} data")
    install(DIRECTORY ${S_DIRECTORY}/ DESTINATION ${install_dir})
  else()
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${target_dir}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${S_FILES} ${target_dir}
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${S_FILES} COMMENT "Copying ${subfolder} data")
    install(FILES ${S_FILES} DESTINATION ${install_dir})
  endif()
  add_custom_target(vorel_data_${index} DEPENDS ${stamp})
  add_dependencies(vorel_data vorel_data_${index})
endfunction()
