#!/usr/bin/env bash
# Builds the application and starts it, from a fresh Debian 12 machine.
#   scripts/run.sh          the app, opening the embedded launcher page
#   scripts/run.sh --dev    a development build that opens http://localhost:5173/, with the
#                           page-API demo (examples/page) and its page client served there
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
dev=0
[ "${1:-}" = --dev ] && dev=1

scripts/install-deps.sh $([ $dev = 1 ] && echo dev || echo build)
if [ $dev = 1 ]; then
  dir=build/dev
  cmake -S . -B $dir -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVORINE_DEV_SERVER=ON -DHALVORINE_BENCHMARKS=OFF >/dev/null
else
  dir=build/release
  cmake -S . -B $dir -G Ninja -DCMAKE_BUILD_TYPE=Release -DHALVORINE_BENCHMARKS=OFF >/dev/null
fi
cmake --build $dir -j "$(nproc)" --target halvorine-desktop $([ $dev = 1 ] && echo halvorine_page_api)

if [ $dev = 1 ]; then
  # The demo imports the page client this build generated, at /page-api/.
  node scripts/serve-static.mjs examples/page 5173 /page-api/=$dir/page-api &
  server=$!
  trap 'kill $server 2>/dev/null' EXIT
fi
"$dir/app/halvorine-desktop"
