# Writes a release manifest (run by scripts/release.sh):
#   cmake -DOUT=... -DVERSION=... -DNOTES=... -DURL=... -DSIGNATURE=... -DPUB_DATE=... -P release-manifest.cmake
# The same download serves both platform keys a Linux bundle looks up:
# "linux-x86_64-directory" first, then "linux-x86_64".
# A JSON string literal of text; other control characters make string(JSON) refuse it.
function(json_string out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  string(REPLACE "\t" "\\t" text "${text}")
  string(REPLACE "\r" "\\r" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

json_string(url "${URL}")
json_string(signature "${SIGNATURE}")
set(download "{}")
string(JSON download SET "${download}" url "${url}")
string(JSON download SET "${download}" signature "${signature}")

set(manifest "{}")
json_string(v "${VERSION}")
string(JSON manifest SET "${manifest}" version "${v}")
if(NOT NOTES STREQUAL "")
  json_string(v "${NOTES}")
  string(JSON manifest SET "${manifest}" notes "${v}")
endif()
json_string(v "${PUB_DATE}")
string(JSON manifest SET "${manifest}" pub_date "${v}")
string(JSON manifest SET "${manifest}" platforms "{}")
string(JSON manifest SET "${manifest}" platforms linux-x86_64-directory "${download}")
string(JSON manifest SET "${manifest}" platforms linux-x86_64 "${download}")
file(WRITE "${OUT}" "${manifest}\n")
