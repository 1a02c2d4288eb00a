# Carrying files in an executable as they are (no compression).
#
#   halvorine_embed_bytes(<target> HEADER <name.hpp> NAMESPACE <ns> FILES <function>=<file> ...)
#
# Adds to <target> a generated header <name.hpp> (on the target's include path) declaring
#   std::span<const std::uint8_t> <ns>::<function>();
# for each file, and the source defining them with the files' bytes.
set(HALVORINE_EMBED_BYTES_WRITER ${CMAKE_CURRENT_LIST_DIR}/write_bytes.cmake)

function(halvorine_embed_bytes target)
  cmake_parse_arguments(ARG "" "HEADER;NAMESPACE" "FILES" ${ARGN})
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_bytes)
  set(inputs "")
  set(entries "")
  foreach(pair IN LISTS ARG_FILES)
    string(FIND "${pair}" "=" eq)
    string(SUBSTRING "${pair}" 0 ${eq} name)
    math(EXPR from "${eq} + 1")
    string(SUBSTRING "${pair}" ${from} -1 file)
    get_filename_component(file "${file}" ABSOLUTE)
    list(APPEND inputs ${file})
    list(APPEND entries "${name}|${file}")
  endforeach()
  set(hpp ${out_dir}/${ARG_HEADER})
  get_filename_component(stem ${ARG_HEADER} NAME_WE)
  set(cpp ${out_dir}/${stem}.cpp)
  add_custom_command(OUTPUT ${hpp} ${cpp}
    COMMAND ${CMAKE_COMMAND} -DHPP=${hpp} -DCPP=${cpp} -DHEADER=${ARG_HEADER} -DNAMESPACE=${ARG_NAMESPACE}
            "-DENTRIES=${entries}" -P ${HALVORINE_EMBED_BYTES_WRITER}
    DEPENDS ${inputs} ${HALVORINE_EMBED_BYTES_WRITER} VERBATIM)
  target_sources(${target} PRIVATE ${hpp} ${cpp})
  target_include_directories(${target} PUBLIC ${out_dir})
endfunction()
