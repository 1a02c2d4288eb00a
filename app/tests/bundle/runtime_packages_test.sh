#!/usr/bin/env bash
# Guards against a bundle that needs a package the install step does not name: every library
# a bundled program or module links directly must come from a package in app/packages-runtime.txt.
# usage: runtime_packages_test.sh EXECUTABLE_OR_MODULE PACKAGE_LIST
set -euo pipefail
exe=$1 list=$2
mapfile -t named < <(sed 's/#.*//' "$list" | tr -s ' \t' '\n' | grep -v '^$')
linked=$(ldd "$exe")
declare -A lib_of=()  # a path dpkg may know -> the library
while read -r lib; do
  path=$(echo "$linked" | awk -v l="$lib" '$1 == l && $3 ~ /^\// {print $3}')
  [ -n "$path" ] || { echo "$lib: not found by ldd"; exit 1; }
  # dpkg knows a file by its path inside the package, and /lib may be a link to /usr/lib.
  real=$(readlink -f "$path")
  lib_of[$path]=$lib lib_of[$real]=$lib lib_of[${real/#\/usr\/lib\//\/lib\/}]=$lib
done < <(readelf -d "$exe" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
declare -A pkg_of=()
while IFS= read -r line; do  # "libcurl4:amd64: /usr/lib/x86_64-linux-gnu/libcurl.so.4.8.0"
  pkg_of[${lib_of[${line#*: }]}]=${line%%:*}
done < <(dpkg -S "${!lib_of[@]}" 2>/dev/null || true)
missing=()
for lib in $(printf '%s\n' "${lib_of[@]}" | sort -u); do
  pkg=${pkg_of[$lib]:-}
  [ -n "$pkg" ] || { echo "$lib: no Debian package owns it"; exit 1; }
  printf '%s\n' "${named[@]}" | grep -qx "$pkg" || missing+=("$pkg (for $lib)")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "not in $list:"
  printf '  %s\n' "${missing[@]}"
  exit 1
fi
echo "every linked library's package is named (${#named[@]} packages)"
