# The library's package: the shared library, the headers a user includes,
# the CMake package that find_package(qorvbase) reads and a pkg-config
# file. Included from the top CMakeLists.txt, after the targets.

include(CMakePackageConfigHelpers)

install(TARGETS qorvbase_shared EXPORT qorvbaseTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
# Into a folder the loader finds through its cache, as root: the cache is
# refreshed, so that a program installed without a run path starts.
install(CODE "
  set(QORV_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/QorvbaseInstallLoaderCache.cmake\")")

# The headers a user includes, as QorvbaseInstallHeaders.cmake lists them:
# none of the Linux layer's.
set(QORV_INCLUDE_DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qorvbase)
include(${CMAKE_CURRENT_LIST_DIR}/QorvbaseInstallHeaders.cmake)
foreach(header IN LISTS QORV_PUBLIC_HEADERS)
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/${header} DESTINATION ${QORV_INCLUDE_DESTINATION}/${folder})
endforeach()

set(QORV_CONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qorvbase)
install(EXPORT qorvbaseTargets NAMESPACE qorv:: DESTINATION ${QORV_CONFIG_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/qorvbaseConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/qorvbaseConfig.cmake INSTALL_DESTINATION ${QORV_CONFIG_DIR}
                              PATH_VARS CMAKE_INSTALL_LIBEXECDIR)
# 0.2 is no 0.1: while the version is 0.x, the minor version must match.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(QORV_COMPATIBILITY SameMinorVersion)
else()
  set(QORV_COMPATIBILITY SameMajorVersion)
endif()
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qorvbaseConfigVersion.cmake
                                 COMPATIBILITY ${QORV_COMPATIBILITY})
install(FILES ${PROJECT_BINARY_DIR}/qorvbaseConfig.cmake ${PROJECT_BINARY_DIR}/qorvbaseConfigVersion.cmake
        DESTINATION ${QORV_CONFIG_DIR})

# pkg-config: paths relative to the file's own place, so that the package
# may be installed under any prefix.
set(QORV_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(QORV_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
  set(QORV_PC_LIBDIR ${CMAKE_INSTALL_FULL_LIBDIR})
  set(QORV_PC_INCLUDEDIR ${CMAKE_INSTALL_FULL_INCLUDEDIR}/qorvbase)
else()
  file(RELATIVE_PATH QORV_PC_UP /root/${QORV_PC_DIR} /root)
  string(REGEX REPLACE "/$" "" QORV_PC_UP "${QORV_PC_UP}")
  set(QORV_PC_PREFIX "\${pcfiledir}/${QORV_PC_UP}")
  set(QORV_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(QORV_PC_INCLUDEDIR "\${prefix}/${QORV_INCLUDE_DESTINATION}")
endif()
# A library built with the sanitizers brings their runtime's link options.
get_target_property(QORV_PC_LINK_OPTIONS qorvbase_shared INTERFACE_LINK_OPTIONS)
if(QORV_PC_LINK_OPTIONS)
  list(JOIN QORV_PC_LINK_OPTIONS " " QORV_PC_LINK_OPTIONS)
  string(PREPEND QORV_PC_LINK_OPTIONS " ")
else()
  set(QORV_PC_LINK_OPTIONS "")
endif()
# A program linked through pkg-config finds the library at run time where
# the system looks, or else by the run path the file gives: which one is
# known only when the prefix is, as the install runs.
set(QORV_PC_RUN_PATH "@QORV_PC_RUN_PATH@")
configure_file(${CMAKE_CURRENT_LIST_DIR}/qorvbase.pc.in ${PROJECT_BINARY_DIR}/qorvbase.pc.in @ONLY)
install(CODE "
  set(QORV_PC_TEMPLATE \"${PROJECT_BINARY_DIR}/qorvbase.pc.in\")
  set(QORV_PC_FILE \"${PROJECT_BINARY_DIR}/qorvbase.pc\")
  set(QORV_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(QORV_PC_DESTINATION \"${QORV_PC_DIR}\")
  set(QORV_SYSTEM_LIBDIRS \"${CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES}\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/QorvbaseInstallPkgConfig.cmake\")")
