# Reads the application's fixed configuration (halvorine.json beside this file) for any
# CMake directory that needs a value from it: the generated header, the launcher page.
# Each including directory reads its own copy, so the order of inclusion does not matter.

set(HALVORINE_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/halvorine.json)
file(READ ${HALVORINE_CONFIG_FILE} HALVORINE_CONFIG_JSON)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${HALVORINE_CONFIG_FILE})

# A build of another version from the same sources: releases (scripts/release.sh) and the
# update tests, which need an old and a new version of the real application.
set(HALVORINE_VERSION_OVERRIDE "" CACHE STRING "Build as this version instead of the one in halvorine.json")
string(JSON HALVORINE_CONFIGURED_VERSION GET "${HALVORINE_CONFIG_JSON}" identity version)
if(HALVORINE_VERSION_OVERRIDE)
  if(NOT HALVORINE_VERSION_OVERRIDE MATCHES "^(0|[1-9][0-9]*)[.](0|[1-9][0-9]*)[.](0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?([+][0-9A-Za-z.-]+)?$")
    message(FATAL_ERROR "HALVORINE_VERSION_OVERRIDE \"${HALVORINE_VERSION_OVERRIDE}\" is not a semantic version")
  endif()
  string(JSON HALVORINE_CONFIG_JSON SET "${HALVORINE_CONFIG_JSON}" identity version "\"${HALVORINE_VERSION_OVERRIDE}\"")
endif()

# halvorine_config(<out-var> <member> [<member>...]): one value, by its path of members.
function(halvorine_config out)
  string(JSON value ERROR_VARIABLE error GET "${HALVORINE_CONFIG_JSON}" ${ARGN})
  if(error)
    message(FATAL_ERROR "halvorine.json: ${error}")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()
