#!/usr/bin/env bash
# Builds the app once per record fragment size and measures them side by side (CPU of the
# app and of the sound server, tone-to-page latency) on private services:
#   app/tests/e2e/measure_fragments.sh [--sizes "20 30 40 50"] [measure_fragments.mjs options...]
# e.g. --cpu-seconds 20 --tries 20 --rounds 3. Each app serves its page on a free port.
set -euo pipefail
here=$(cd "$(dirname "$0")/../../.." && pwd)
cd "$here"
sizes="20 30 40 50"
if [ "${1:-}" = --sizes ]; then sizes=$2; shift 2; fi

dir=build/fragments
apps=()
for ms in $sizes; do
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVORINE_DEV_SERVER=ON \
    -DHALVORINE_BENCHMARKS=OFF -DHALVORINE_CAPTURE_FRAGMENT_MS="$ms" >/dev/null
  cmake --build "$dir" --target halvorine-desktop >/dev/null
  cp "$dir/app/halvorine-desktop" "$dir/halvorine-desktop-$ms"
  apps+=("$ms=$dir/halvorine-desktop-$ms")
done

[ "$(cat /sys/class/net/lo/operstate 2>/dev/null)" = down ] && ip link set lo up
source scripts/services.sh
services_start pulse x dbus
uptime
node app/tests/e2e/measure_fragments.mjs "$@" --apps "$(IFS=,; echo "${apps[*]}")"
uptime
