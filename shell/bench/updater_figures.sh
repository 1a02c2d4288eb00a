#!/usr/bin/env bash
# The updater's figures, measured in one run on the same 200 MB file:
#   - verification time against `minisign -V`, for the pre-hashed and the legacy kind
#   - peak memory of a check and download-and-verify through the updater plug-in's commands
#     (from a local HTTPS server with a test CA), above the measuring program's idle size
# usage: shell/bench/updater_figures.sh BUILD_DIR [MB]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
mb=${2:-200}
tool=$build/shell/bench/updater_measure
work=$(mktemp -d)
server=""
cleanup() { [ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
cd "$work"

head -c $((mb * 1024 * 1024)) /dev/urandom > file.bin
minisign -G -W -p k.pub -s k.sec >/dev/null
base64 -w0 k.pub > k.pub.b64
minisign -S -s k.sec -m file.bin -x ed.minisig >/dev/null
minisign -S -l -s k.sec -m file.bin -x legacy.minisig >/dev/null
for kind in ed legacy; do base64 -w0 $kind.minisig > $kind.b64; done

best() {  # best of three wall times, in seconds
  local best=""
  for _ in 1 2 3; do
    local t0 t1
    t0=$(date +%s.%N); "$@" >/dev/null; t1=$(date +%s.%N)
    best=$(echo "$t0 $t1 ${best:-1e9}" | awk '{d=$2-$1; print (d<$3)?d:$3}')
  done
  echo "$best"
}
cat file.bin >/dev/null  # warm the page cache for both
for kind in ed legacy; do
  ours=$(best "$tool" verify k.pub.b64 $kind.b64 file.bin)
  cli=$(best minisign -V -q -p k.pub -x $kind.minisig -m file.bin)
  echo "verify $kind: ours ${ours}s ($(awk -v m=$mb -v t=$ours 'BEGIN{printf "%.0f", m/t}') MB/s), minisign -V ${cli}s, ratio ours/cli $(awk -v a=$ours -v b=$cli 'BEGIN{printf "%.2f", a/b}')"
done

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem -days 1 \
  -subj "/CN=Figures CA" 2>/dev/null
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.pem -days 1 \
  -subj "/CN=updates.test" -CA ca.pem -CAkey ca.key -addext "subjectAltName=DNS:updates.test" 2>/dev/null
mkdir root && ln file.bin root/file.bin
node "$here/shell/tests/updater/https_server.mjs" --cert server.pem --key server.key --root root > ports &
server=$!
for _ in $(seq 50); do grep -q h2 ports 2>/dev/null && break; sleep 0.1; done
port=$(awk '$1=="h1"{print $2}' ports)
mkdir tmp
for kind in ed legacy; do
  printf '{"version":"0.1.5","platforms":{"linux-x86_64":{"url":"https://updates.test/files/file.bin","signature":"%s"}}}' \
    "$(cat $kind.b64)" > root/update.json
  echo "download+verify $kind through the plug-in: $("$tool" fetch k.pub.b64 ca.pem "updates.test:443:127.0.0.1:$port" "$work/tmp")"
done
