# Shared by the embedding functions (at configure time) and their writers (at build time).

# Splits "<key><separator><value>" at the first separator.
function(embed_split pair separator key_var value_var)
  string(FIND "${pair}" "${separator}" at)
  string(SUBSTRING "${pair}" 0 ${at} key)
  math(EXPR from "${at} + 1")
  string(SUBSTRING "${pair}" ${from} -1 value)
  set(${key_var} "${key}" PARENT_SCOPE)
  set(${value_var} "${value}" PARENT_SCOPE)
endfunction()

# A file's bytes as the body of a C++ initializer list ("0x12,0x34,") and how many there are.
function(embed_file_bytes file size_var bytes_var)
  file(READ ${file} hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  set(${size_var} ${size} PARENT_SCOPE)
  set(${bytes_var} "${bytes}" PARENT_SCOPE)
endfunction()
