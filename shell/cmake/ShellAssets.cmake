# Embedding files into an executable, compressed with Brotli at build time.
#
#   shell_embed_assets(<target> FUNCTION <c++ function name> FILES <url-path>=<file> ...)
#
# Adds a generated source to <target> defining
#   std::span<const shell::Asset> <function>();
# whose entries carry each file Brotli-compressed (quality 11) under its URL path.
find_program(SHELL_BROTLI brotli REQUIRED)
include(${CMAKE_CURRENT_LIST_DIR}/embed_common.cmake)

function(shell_embed_assets target)
  cmake_parse_arguments(ARG "" "FUNCTION" "FILES" ${ARGN})
  set(writer ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/write_assets.cmake)
  set(common ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/embed_common.cmake)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_assets)
  set(inputs "")
  set(entries "")
  set(index 0)
  foreach(pair IN LISTS ARG_FILES)
    embed_split("${pair}" "=" url file)
    get_filename_component(file "${file}" ABSOLUTE)
    set(br ${out_dir}/asset${index}.br)
    add_custom_command(OUTPUT ${br}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
      COMMAND ${SHELL_BROTLI} -q 11 -f -o ${br} ${file}
      DEPENDS ${file} VERBATIM)
    list(APPEND inputs ${br})
    list(APPEND entries "${url}|${br}")
    math(EXPR index "${index} + 1")
  endforeach()
  set(cpp ${out_dir}/assets.cpp)
  add_custom_command(OUTPUT ${cpp}
    COMMAND ${CMAKE_COMMAND} -DOUT=${cpp} -DFUNCTION=${ARG_FUNCTION} "-DENTRIES=${entries}"
            -P ${writer}
    DEPENDS ${inputs} ${writer} ${common} VERBATIM)
  target_sources(${target} PRIVATE ${cpp})
endfunction()
