# Carrying files in an executable as they are (no compression).
#
#   shell_embed_bytes(<target> HEADER <name.hpp> NAMESPACE <ns> FILES <function>=<file> ...)
#
# Adds to <target> a generated header <name.hpp> (on the target's include path) declaring
#   std::span<const std::uint8_t> <ns>::<function>();
# for each file, and the source defining them with the files' bytes.
function(shell_embed_bytes target)
  cmake_parse_arguments(ARG "" "HEADER;NAMESPACE" "FILES" ${ARGN})
  set(writer ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/write_bytes.cmake)
  set(common ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/embed_common.cmake)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_bytes)
  set(inputs "")
  set(entries "")
  foreach(pair IN LISTS ARG_FILES)
    embed_split("${pair}" "=" name file)
    get_filename_component(file "${file}" ABSOLUTE)
    list(APPEND inputs ${file})
    list(APPEND entries "${name}|${file}")
  endforeach()
  set(hpp ${out_dir}/${ARG_HEADER})
  get_filename_component(stem ${ARG_HEADER} NAME_WE)
  set(cpp ${out_dir}/${stem}.cpp)
  add_custom_command(OUTPUT ${hpp} ${cpp}
    COMMAND ${CMAKE_COMMAND} -DHPP=${hpp} -DCPP=${cpp} -DHEADER=${ARG_HEADER} -DNAMESPACE=${ARG_NAMESPACE}
            "-DENTRIES=${entries}" -P ${writer}
    DEPENDS ${inputs} ${writer} ${common} VERBATIM)
  target_sources(${target} PRIVATE ${hpp} ${cpp})
  target_include_directories(${target} PUBLIC ${out_dir})
endfunction()
