# Run at build time (cmake -P): writes the rows of the library's own error
# texts, taken from the XLIFF files the updater's bundle carries, so that a
# program with no localizer still tells its errors in words.
#   RESOURCES   the folder of the <language>.lproj/Updater.xlf files
#   LANGUAGES   the languages, comma-separated, the first the fallback
#   COMPONENTS  the components whose "ERR_<component>_<number>" texts are
#               the library's, comma-separated
#   OUTPUT      the file of rows: {"language", "component", number, "text"},
# The texts are walked as one string, never as a CMake list, so that a ';'
# or a bracket in a text stays what it is.
cmake_policy(VERSION 3.25)

string(REPLACE "," ";" languages "${LANGUAGES}")
string(REPLACE "," ";" components "${COMPONENTS}")
set(rows "")
foreach(language IN LISTS languages)
  file(READ "${RESOURCES}/${language}.lproj/Updater.xlf" content)
  while(TRUE)
    string(FIND "${content}" "resname=\"ERR_" at)
    if(at EQUAL -1)
      break()
    endif()
    math(EXPR at "${at} + 13")
    string(SUBSTRING "${content}" ${at} -1 content)
    string(FIND "${content}" "\"" quote)
    string(SUBSTRING "${content}" 0 ${quote} key)
    string(FIND "${content}" "<target>" open)
    string(FIND "${content}" "</target>" close)
    if(open EQUAL -1 OR close LESS open)
      message(FATAL_ERROR "${language}: ERR_${key} has no target text")
    endif()
    math(EXPR start "${open} + 8")
    math(EXPR length "${close} - ${start}")
    string(SUBSTRING "${content}" ${start} ${length} text)
    string(SUBSTRING "${content}" ${close} -1 content)
    if(NOT key MATCHES "^(....)_(-?[0-9]+)$")
      continue()
    endif()
    set(component "${CMAKE_MATCH_1}")
    set(number "${CMAKE_MATCH_2}")
    if(NOT component IN_LIST components)
      continue()
    endif()
    foreach(entity IN ITEMS "&lt;=<" "&gt;=>" "&quot;=\"" "&apos;='" "&amp;=&")
      string(FIND "${entity}" "=" equal)
      string(SUBSTRING "${entity}" 0 ${equal} name)
      math(EXPR equal "${equal} + 1")
      string(SUBSTRING "${entity}" ${equal} -1 character)
      string(REPLACE "${name}" "${character}" text "${text}")
    endforeach()
    string(REPLACE "\\" "\\\\" text "${text}")
    string(REPLACE "\"" "\\\"" text "${text}")
    string(APPEND rows "{\"${language}\", \"${component}\", ${number}, \"${text}\"},\n")
  endwhile()
endforeach()

file(WRITE "${OUTPUT}.new" "// Written by cmake/QorvbaseErrorTexts.cmake from the XLIFF files.\n${rows}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
