#!/usr/bin/env bash
# What a capture costs the sound server, for builds that differ only in how the record stream
# asks for audio (fragment in ms, with or without ADJUST_LATENCY), side by side in one run:
#   app/bench/sound_server_share.sh [--variants "20:1 50:0 100:0"] [sound_server_share.mjs options...]
# e.g. --seconds 30 --tries 20 --rounds 3. Each variant is FRAGMENT:ADJUST (ADJUST 1 or 0).
# The page is served on a free port. With HALVORINE_SOUND_SERVER=pipewire it runs against PipeWire's
# PulseAudio server instead of PulseAudio (needs pipewire, wireplumber and pipewire-pulse).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
cd "$here"
variants="20:1 20:0 50:0 100:0"
if [ "${1:-}" = --variants ]; then variants=$2; shift 2; fi

dir=build/sound-share
apps=()
for v in $variants; do
  ms=${v%%:*} adjust=${v##*:}
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVORINE_DEV_SERVER=ON \
    -DHALVORINE_BENCHMARKS=OFF -DHALVORINE_CAPTURE_FRAGMENT_MS="$ms" \
    -DHALVORINE_CAPTURE_ADJUST_LATENCY="$adjust" >/dev/null
  cmake --build "$dir" --target halvorine-desktop >/dev/null
  cp "$dir/app/halvorine-desktop" "$dir/halvorine-desktop-$ms-$adjust"
  label=${ms}ms
  if [ "$adjust" = 1 ]; then label+=+adjust; fi
  apps+=("$label=$dir/halvorine-desktop-$ms-$adjust")
done

if ip -o link show lo | grep -q "state DOWN"; then  # a network namespace of its own
  sysctl -qw net.ipv6.conf.lo.disable_ipv6=0 || true
  ip link set lo up
fi
source scripts/services.sh
if [ "${HALVORINE_SOUND_SERVER:-pulseaudio}" = pipewire ]; then
  services_start x dbus
  export XDG_RUNTIME_DIR=$HALVORINE_SERVICES_DIR/pw-runtime
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  pipewire >"$HALVORINE_SERVICES_DIR/pipewire.log" 2>&1 &
  pw=$!
  sleep 1
  wireplumber >"$HALVORINE_SERVICES_DIR/wireplumber.log" 2>&1 &
  wp=$!
  pipewire-pulse >"$HALVORINE_SERVICES_DIR/pipewire-pulse.log" 2>&1 &
  pwp=$!
  trap 'kill $pwp $wp $pw 2>/dev/null || true' EXIT
  export PULSE_SERVER=unix:$XDG_RUNTIME_DIR/pulse/native
  for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.2; done
  pactl load-module module-null-sink sink_name=bench >/dev/null
  pactl set-default-sink bench
  export HALVORINE_SOUND_SERVER_PIDS="$pw $pwp"
else
  services_start pulse x dbus
fi
uptime
node app/bench/sound_server_share.mjs "$@" --apps "$(IFS=,; echo "${apps[*]}")"
uptime
