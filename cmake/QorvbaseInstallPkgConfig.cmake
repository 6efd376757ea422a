# Run by `cmake --install`: writes the pkg-config file for the prefix
# installed to and installs it. A library folder the system's linker
# searches by itself needs nothing more; any other gets a run path in the
# file's Libs, so that a program linked through it starts without
# LD_LIBRARY_PATH or ldconfig.
#   QORV_PC_TEMPLATE     the file, all but its run path filled in
#   QORV_PC_FILE         where it is written in the build folder
#   QORV_PC_LIBDIR       the library folder, relative to the prefix or not
#   QORV_PC_DESTINATION  the file's folder, likewise
#   QORV_SYSTEM_LIBDIRS  the folders the compiler links from by itself
cmake_policy(VERSION 3.25)

set(libdir "${QORV_PC_LIBDIR}")
if(NOT IS_ABSOLUTE "${libdir}")
  set(libdir "${CMAKE_INSTALL_PREFIX}/${libdir}")
endif()
cmake_path(NORMAL_PATH libdir)
string(REGEX REPLACE "(.)/$" "\\1" libdir "${libdir}")
set(system FALSE)
foreach(folder IN LISTS QORV_SYSTEM_LIBDIRS)
  cmake_path(NORMAL_PATH folder)
  string(REGEX REPLACE "(.)/$" "\\1" folder "${folder}")
  if(folder STREQUAL libdir)
    set(system TRUE)
  endif()
endforeach()
if(system)
  set(QORV_PC_RUN_PATH "")
else()
  set(QORV_PC_RUN_PATH " -Wl,-rpath,\${libdir}")
endif()
configure_file("${QORV_PC_TEMPLATE}" "${QORV_PC_FILE}" @ONLY)
set(destination "${QORV_PC_DESTINATION}")
if(NOT IS_ABSOLUTE "${destination}")
  set(destination "${CMAKE_INSTALL_PREFIX}/${destination}")
endif()
file(INSTALL DESTINATION "${destination}" TYPE FILE FILES "${QORV_PC_FILE}")
