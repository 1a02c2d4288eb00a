# The grant table, generated at build time from permission and capability files (formats in
# shell/permissions/README.md) and compiled in as constant data.
#
#   shell_grant_table(<target> FUNCTION <c++ function name>
#                     CAPABILITIES <file>...            in order: their entries are appended in this order
#                     [PERMISSIONS <file>...]           the application's own permissions
#                     [GROUPS <file>...]                default: every shell/permissions/*.json
#                     [VARIABLES <file.json>#<pointer>]) an object of strings for "{name}" in remote patterns
#
# Adds a generated source to <target> defining
#   shell::grants::Table <function>();
# and writes the granted command names, one a line, to the file the target's property
# SHELL_GRANTED_COMMANDS names (for checks of documents against the table).
# A capability naming an unknown permission, group or command, or a malformed file, fails the build
# with a message naming the file.
function(shell_grant_table target)
  cmake_parse_arguments(ARG "" "FUNCTION;VARIABLES" "CAPABILITIES;PERMISSIONS;GROUPS" ${ARGN})
  if(NOT ARG_GROUPS)
    file(GLOB ARG_GROUPS CONFIGURE_DEPENDS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../permissions/*.json)
  endif()
  set(inputs "")
  foreach(list GROUPS PERMISSIONS CAPABILITIES)
    set(absolute "")
    foreach(file IN LISTS ARG_${list})
      get_filename_component(file "${file}" ABSOLUTE)
      list(APPEND absolute ${file})
    endforeach()
    set(ARG_${list} ${absolute})
    list(APPEND inputs ${absolute})
  endforeach()
  set(variables "")
  if(ARG_VARIABLES)
    string(REGEX MATCH "^([^#]*)(#.*)?$" _ "${ARG_VARIABLES}")
    get_filename_component(variables_file "${CMAKE_MATCH_1}" ABSOLUTE)
    list(APPEND inputs ${variables_file})
    set(variables --variables "${variables_file}${CMAKE_MATCH_2}")
  endif()
  set(cpp ${CMAKE_CURRENT_BINARY_DIR}/${target}_grants/grant_table.cpp)
  set(list ${CMAKE_CURRENT_BINARY_DIR}/${target}_grants/commands.txt)
  add_custom_command(OUTPUT ${cpp} ${list}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/${target}_grants
    COMMAND shell_grant_table_gen --out ${cpp} --list ${list} --function ${ARG_FUNCTION} ${variables}
            --groups ${ARG_GROUPS} --permissions ${ARG_PERMISSIONS} --capabilities ${ARG_CAPABILITIES}
    DEPENDS shell_grant_table_gen ${inputs}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} VERBATIM)
  target_sources(${target} PRIVATE ${cpp})
  set_property(TARGET ${target} PROPERTY SHELL_GRANTED_COMMANDS ${list})
  target_link_libraries(${target} PUBLIC shell_grants)
endfunction()
