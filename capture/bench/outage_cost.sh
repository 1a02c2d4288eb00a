#!/usr/bin/env bash
# What a capture costs while its sound server is away (the keeper trying again, the pump
# filling silence), against the same capture with the server there, in one run, in turns:
#   capture/bench/outage_cost.sh [BUILD_DIR] [SECONDS] [ROUNDS]
# Each round runs halvorine-capture for SECONDS against a private PulseAudio playing a tone, then
# again with that server killed a second in and left away. The tool reports its own CPU share;
# figures, not pass/fail.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build/ci}
seconds=${2:-20}
rounds=${3:-3}
tool=$build/capture/tools/halvorine-capture
dir=$(mktemp -d /tmp/halvorine-outage.XXXXXX)
server=""
player=""
stop_all() {
  [ -n "$player" ] && { kill "$player" 2>/dev/null; wait "$player" 2>/dev/null; } || true
  [ -n "$server" ] && { kill -9 "$server" 2>/dev/null; wait "$server" 2>/dev/null; } || true
  player="" server=""
}
trap 'stop_all; rm -rf "$dir"' EXIT

address=unix:$dir/native
start_server() {
  cat >"$dir/server.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/native
load-module module-null-sink sink_name=bench rate=48000 norewinds=1
set-default-sink bench
PA
  HOME=$dir XDG_RUNTIME_DIR=$dir DBUS_SESSION_BUS_ADDRESS= DISPLAY= PULSE_SERVER= \
    pulseaudio -n -F "$dir/server.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
    --log-target=file:"$dir/log" &
  server=$!
  for _ in $(seq 100); do pactl -s "$address" info >/dev/null 2>&1 && break; sleep 0.1; done
  sox -q -n -t raw -r 48000 -c 2 -e float -b 32 - synth $((seconds + 5)) sine 440 vol 0.5 |
    pacat -s "$address" --raw --format=float32le --rate=48000 --channels=2 --latency-msec=40 &
  player=$!
}

cpu_of() {  # the "cpu X% of one core" figure of the tool's last line
  sed -n 's/.*, cpu \([0-9.]*\)% of one core$/\1/p' "$1" | tail -1
}

uptime
printf '%-6s %-14s %-14s %s\n' round present away ratio
for round in $(seq "$rounds"); do
  start_server
  "$tool" --server "$address" --raw --seconds "$seconds" >/dev/null 2>"$dir/present.err" || true
  stop_all
  start_server
  "$tool" --server "$address" --raw --seconds "$seconds" --max-outage $((seconds * 2)) >/dev/null 2>"$dir/away.err" &
  capture=$!
  sleep 1
  stop_all
  wait "$capture" || true
  present=$(cpu_of "$dir/present.err") away=$(cpu_of "$dir/away.err")
  printf '%-6s %-14s %-14s %s\n' "$round" "$present %" "$away %" "$(awk "BEGIN { printf \"%.2f\", $away / $present }")"
done
grep -h "sound interrupted" "$dir/away.err" || true
uptime
