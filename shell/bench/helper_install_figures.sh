#!/usr/bin/env bash
# What root's own verification adds to an update for all users, measured in one run (as
# root; figures, not a test). Each round, interleaved and from the same warm page cache:
#   helper     the bundle's helper, as pkexec starts it, installing the signed 0.1.5 over a
#              system-wide 0.1.4: it copies its standard input, verifies it with the
#              bundle's key, unpacks and swaps
#   no-verify  the same archive installed over the same bundle without any signature check,
#              as the app installs into a bundle of the user's (updater_measure install)
#   verify     the signature check alone, from the file (updater_measure verify)
# and, to take each program's own start out, each started to do nothing (a refused command
# line). Prints the median of each, the helper's ratio to no-verify, and what the helper's
# work adds to the install once the starts are taken out.
# usage: shell/bench/helper_install_figures.sh BUILD_DIR [ARCHIVE] [ROUNDS]
#   BUILD_DIR  a build with the app, the helper and updater_measure (benchmarks on)
#   ARCHIVE    the 0.1.5 update archive (release.sh's); by default BUILD_DIR's bundle, packed
#              as release.sh packs it and marked 0.1.5
set -euo pipefail
build=$(cd "$1" && pwd)
archive=${2:-}
rounds=${3:-15}
tool=$build/shell/bench/updater_measure
[ "$(id -u)" = 0 ] || { echo "helper_install_figures.sh: the helper runs as root; run this as root" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

cmake --install "$build" --prefix "$work/stage/halvorine-desktop" >/dev/null
if [ -z "$archive" ]; then
  echo "com.halvorine.desktop 0.1.5" > "$work/stage/halvorine-desktop/.bundle"
  archive=$work/halvorine-desktop-0.1.5-linux-x86_64.tar.gz
  tar --sort=name --owner=0 --group=0 --numeric-owner --mode='u+rwX,go+rX,go-w,ug-s,-t' \
    -C "$work/stage" -cf - halvorine-desktop | gzip -n -9 > "$archive"
fi
minisign -G -W -p "$work/k.pub" -s "$work/k.sec" >/dev/null
minisign -S -s "$work/k.sec" -m "$archive" -x "$work/a.minisig" \
  -t "halvorine-desktop 0.1.5 linux-x86_64 $(basename "$archive")" >/dev/null
base64 -w0 "$work/k.pub" > "$work/k.b64"
base64 -w0 "$work/a.minisig" > "$work/a.b64"
cat "$work/a.minisig" "$archive" > "$work/input"

# The installed 0.1.4, root's, carrying the helper and the test key.
template=$work/template
cp -a "$work/stage/halvorine-desktop" "$template"
echo "com.halvorine.desktop 0.1.4" > "$template/.bundle"
cp "$work/k.b64" "$template/libexec/install-update.key"
chmod -R u+rwX,go+rX,go-w "$template"
mkdir "$work/opt"
bundle=$work/opt/halvorine-desktop
restore() { rm -rf "$bundle"; cp -a "$template" "$bundle"; }

now() { date +%s%N; }
declare -A times
for _ in $(seq "$rounds"); do
  restore
  t0=$(now); "$bundle/libexec/install-update" update 0.1.4 to 0.1.5 < "$work/input"; t1=$(now)
  times[helper]+="$(( (t1 - t0) / 1000 )) "
  restore
  t0=$(now); "$tool" install "$archive" "$bundle" 0.1.5; t1=$(now)
  times[no-verify]+="$(( (t1 - t0) / 1000 )) "
  t0=$(now); "$tool" verify "$work/k.b64" "$work/a.b64" "$archive"; t1=$(now)
  times[verify]+="$(( (t1 - t0) / 1000 )) "
  t0=$(now); "$bundle/libexec/install-update" 2>/dev/null || true; t1=$(now)
  times[helper-start]+="$(( (t1 - t0) / 1000 )) "
  t0=$(now); "$tool" 2>/dev/null || true; t1=$(now)
  times[tool-start]+="$(( (t1 - t0) / 1000 )) "
done
grep -q ' 0.1.5$' "$bundle/.bundle" || { echo "the helper did not install 0.1.5" >&2; exit 1; }
median() { tr ' ' '\n' | grep . | sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
h=$(echo "${times[helper]}" | median) n=$(echo "${times[no-verify]}" | median) v=$(echo "${times[verify]}" | median)
hs=$(echo "${times[helper-start]}" | median) ts=$(echo "${times[tool-start]}" | median)
echo "archive: $(basename "$archive"), $(stat -c %s "$archive") bytes; $rounds rounds; medians, whole processes:"
awk -v h="$h" -v n="$n" -v v="$v" -v hs="$hs" -v ts="$ts" 'BEGIN {
  printf "  helper (copy, verify, unpack, swap)  %7.1f ms   (its start alone %.1f ms)\n", h / 1000, hs / 1000
  printf "  no-verify (unpack, swap)             %7.1f ms   (its start alone %.1f ms)\n", n / 1000, ts / 1000
  printf "  verify alone                         %7.1f ms   (%.1f ms past the start)\n", v / 1000, (v - ts) / 1000
  printf "  helper / no-verify %.2f; past their starts %.2f: the helper adds %.1f ms to the install\n",
         h / n, (h - hs) / (n - ts), ((h - hs) - (n - ts)) / 1000
}'
