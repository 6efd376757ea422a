# Run by `cmake --install`: copies the headers of the toolbox's folders
# (QORV_HEADER_FOLDERS, under QORV_SOURCE_DIR) into QORV_HEADER_DESTINATION,
# with every header they include from the tree, followed include by
# include. The updater's own headers are not the library's.
cmake_policy(VERSION 3.25)

set(pending)
foreach(folder IN LISTS QORV_HEADER_FOLDERS)
  file(GLOB headers RELATIVE "${QORV_SOURCE_DIR}" "${QORV_SOURCE_DIR}/${folder}/*.h")
  list(APPEND pending ${headers})
endforeach()

set(public)
while(pending)
  list(POP_FRONT pending header)
  if(header IN_LIST public OR NOT EXISTS "${QORV_SOURCE_DIR}/${header}")
    continue()
  endif()
  list(APPEND public ${header})
  file(STRINGS "${QORV_SOURCE_DIR}/${header}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" included "${line}")
    list(APPEND pending ${included})
  endforeach()
endwhile()

list(SORT public)
foreach(header IN LISTS public)
  get_filename_component(folder "${header}" DIRECTORY)
  file(INSTALL DESTINATION "${QORV_HEADER_DESTINATION}/${folder}" TYPE FILE FILES "${QORV_SOURCE_DIR}/${header}")
endforeach()
