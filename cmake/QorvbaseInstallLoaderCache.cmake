# Run by `cmake --install` once the library is installed: a library folder
# that the loader searches through its cache (ld.so.conf) is of no use to a
# program without a run path until the cache lists the new library. As
# root, the install refreshes it; as another user it says what to run. A
# staged install (DESTDIR) is a packager's, whose package refreshes the
# cache where it is installed: left alone.
#   QORV_LIBDIR  the library folder, relative to the prefix or not
cmake_policy(VERSION 3.25)

if(NOT "$ENV{DESTDIR}" STREQUAL "")
  return()
endif()
set(libdir "${QORV_LIBDIR}")
if(NOT IS_ABSOLUTE "${libdir}")
  set(libdir "${CMAKE_INSTALL_PREFIX}/${libdir}")
endif()
find_program(ldconfig ldconfig PATHS /sbin /usr/sbin NO_CACHE)
if(NOT ldconfig OR NOT IS_DIRECTORY "${libdir}")
  return()
endif()
file(REAL_PATH "${libdir}" libdir)

# The folders the cache is made of, one a line ("/usr/local/lib: (from
# /etc/ld.so.conf.d/libc.conf:2)"), without changing anything.
execute_process(COMMAND "${ldconfig}" -v -N -X OUTPUT_VARIABLE listing ERROR_QUIET)
string(REPLACE "\n" ";" lines "${listing}")
set(searched FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^(/.*):( \\(from .*\\))?$")
    set(folder "${CMAKE_MATCH_1}")
    if(IS_DIRECTORY "${folder}")
      file(REAL_PATH "${folder}" folder)
      if(folder STREQUAL libdir)
        set(searched TRUE)
      endif()
    endif()
  endif()
endforeach()
if(NOT searched)
  return()
endif()

execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(uid STREQUAL "0")
  message(STATUS "Refreshing the loader's cache for ${libdir}: ${ldconfig}")
  execute_process(COMMAND "${ldconfig}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(WARNING "ldconfig failed (${result}): programs without a run path may not find the library until it runs")
  endif()
else()
  message(STATUS "Run ldconfig as root, so that programs find the library in ${libdir}")
endif()
