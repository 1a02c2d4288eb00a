#!/usr/bin/env bash
# Start and memory at rest of app builds against the raw WebKitGTK floor (../shared/bench),
# interleaved in one run under a private Xvfb: time from process start to the launcher page
# painted, then, 4 s later, PSS of the UI process alone and of all processes (its WebKit
# processes and their sandbox helpers included). Medians over the rounds.
#   app/bench/memory_at_rest.sh FLOOR_DIR LABEL=APP [LABEL=APP...] [--rounds N]
# e.g. app/bench/memory_at_rest.sh ../shared/bench before=/tmp/main/app/halvorine-desktop \
#        after=build/ci/app/halvorine-desktop --rounds 5
# Needs halvorine_paint_probe (a build with HALVORINE_BENCHMARKS=ON) in build/ci or $PROBE.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
floor_dir=$(cd "$1" && pwd)
shift
rounds=5
apps=()
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    *) apps+=("$1"); shift ;;
  esac
done
probe=${PROBE:-$here/build/ci/app/tests/window/halvorine_paint_probe}
floor=$(mktemp -d)/webkit_floor
gcc -O2 -Wall -o "$floor" "$floor_dir/webkit_floor.c" $(pkg-config --cflags --libs webkit2gtk-4.1)
source "$here/scripts/services.sh"
services_start x dbus >/dev/null

tree() {  # process $1 and all its descendants
  local pids=("$1") i=0 pid
  while [ $i -lt ${#pids[@]} ]; do
    for pid in $(cat /proc/"${pids[$i]}"/task/*/children 2>/dev/null); do pids+=("$pid"); done
    i=$((i + 1))
  done
  echo "${pids[@]}"
}
pss_kb() {  # summed Pss of the given pids
  local total=0 kb pid
  for pid in "$@"; do
    kb=$(awk '/^Pss:/ {print $2}' /proc/"$pid"/smaps_rollup 2>/dev/null || true)
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}
stop() {
  kill "$1" 2>/dev/null || true
  while kill -0 "$1" 2>/dev/null; do sleep 0.05; done
}

declare -A start ui all
record() { start[$1]+="$2 "; ui[$1]+="$3 "; all[$1]+="$4 "; }
median() { tr ' ' '\n' | grep . | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

for round in $(seq "$rounds"); do
  export HOME=$HALVORINE_SERVICES_DIR/home-$round
  mkdir -p "$HOME"
  # The floor: its start from its own --start mode, its memory from a run that stays.
  ms=$(cd "$floor_dir" && "$floor" --start | grep -o '[0-9.]*' | head -1)
  (cd "$floor_dir" && exec "$floor") &
  pid=$!
  sleep 6
  record floor "$ms" "$(pss_kb "$pid")" "$(pss_kb $(tree "$pid"))"
  stop "$pid"
  for pair in "${apps[@]}"; do
    label=${pair%%=*} app=${pair#*=}
    read -r ms pid < <("$probe" "$app")
    sleep 4
    record "$label" "$ms" "$(pss_kb "$pid")" "$(pss_kb $(tree "$pid"))"
    stop "$pid"
  done
  echo "round $round done"
done

printf '%-10s %18s %16s %22s\n' build "start ms" "UI process MiB" "all processes MiB"
for label in floor "${apps[@]%%=*}"; do
  printf '%-10s %18s %16.1f %22.1f\n' "$label" "$(median <<<"${start[$label]}")" \
    "$(echo "$(median <<<"${ui[$label]}") / 1024" | bc -l)" "$(echo "$(median <<<"${all[$label]}") / 1024" | bc -l)"
done
