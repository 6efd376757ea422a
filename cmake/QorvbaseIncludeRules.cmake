# The layers' include rules, checked by the build: a target's sources may
# include, among the project's folders, only those its layer stands on, and
# no header of a library its layer must not show.
#
#   qorv_include_rule(<target> SOURCES <files...> MAY <folders...>
#                     [ALLOW <project headers...>] [DENY <system header prefixes...>])
#
# A quoted include "folder/..." passes when folder is in MAY or the whole
# path is in ALLOW; an angle include <prefix...> fails when it starts with a
# DENY prefix. The target does not build while one of its sources breaks
# the rule.
function(qorv_include_rule target)
  cmake_parse_arguments(PARSE_ARGV 1 rule "" "" "SOURCES;MAY;ALLOW;DENY")
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.includes-checked)
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}.includes-sources)
  list(JOIN rule_SOURCES "\n" sources_text)
  file(WRITE ${list_file}.new "${sources_text}\n")
  file(COPY_FILE ${list_file}.new ${list_file} ONLY_IF_DIFFERENT)
  list(JOIN rule_MAY "," may)
  list(JOIN rule_ALLOW "," allow)
  list(JOIN rule_DENY "," deny)
  add_custom_command(OUTPUT ${stamp}
                     COMMAND ${CMAKE_COMMAND} -DSOURCES=${list_file} -DMAY=${may} -DALLOW=${allow}
                             -DDENY=${deny} -DLAYER=${target} -DROOT=${PROJECT_SOURCE_DIR}
                             -P ${PROJECT_SOURCE_DIR}/cmake/QorvbaseCheckIncludes.cmake
                     COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
                     DEPENDS ${rule_SOURCES} ${list_file} ${PROJECT_SOURCE_DIR}/cmake/QorvbaseCheckIncludes.cmake
                     COMMENT "Checking what ${target} includes" VERBATIM)
  add_custom_target(${target}_includes DEPENDS ${stamp})
  add_dependencies(${target} ${target}_includes)
endfunction()
