# Writes a release manifest (run by scripts/release.sh):
#   cmake -DOUT=... -DVERSION=... -DNOTES=... -DURL=... -DSIGNATURE=... [-DDEB_URL=... -DDEB_SIGNATURE=...]
#         -DPUB_DATE=... -P release-manifest.cmake
# The archive serves both platform keys a directory bundle looks up: "linux-x86_64-directory"
# first, then "linux-x86_64". The package (DEB_URL) serves "linux-x86_64-deb", the only key an
# app installed by its package looks up.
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
if(DEFINED DEB_URL AND NOT DEB_URL STREQUAL "")
  json_string(url "${DEB_URL}")
  json_string(signature "${DEB_SIGNATURE}")
  set(package "{}")
  string(JSON package SET "${package}" url "${url}")
  string(JSON package SET "${package}" signature "${signature}")
  string(JSON manifest SET "${manifest}" platforms linux-x86_64-deb "${package}")
endif()
file(WRITE "${OUT}" "${manifest}\n")
