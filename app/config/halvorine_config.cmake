# Reads the application's fixed configuration (halvorine.json beside this file) for any
# CMake directory that needs a value from it: the generated header, the launcher page.
# Each including directory reads its own copy, so the order of inclusion does not matter.

set(HALVORINE_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/halvorine.json)
file(READ ${HALVORINE_CONFIG_FILE} HALVORINE_CONFIG_JSON)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${HALVORINE_CONFIG_FILE})

# halvorine_config(<out-var> <member> [<member>...]): one value, by its path of members.
function(halvorine_config out)
  string(JSON value ERROR_VARIABLE error GET "${HALVORINE_CONFIG_JSON}" ${ARGN})
  if(error)
    message(FATAL_ERROR "halvorine.json: ${error}")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()
