#!/usr/bin/env bash
# Measures the application as a user starts it, under a private Xvfb:
#   - time from process start to the launcher page painted (halvorine_paint_probe);
#   - total proportional set size (PSS) of the application and all its WebKit processes
#     (and their sandbox helpers) with the launcher page shown.
# Usage: app/tests/window/measure.sh [build dir] [runs]   (defaults: build/shell, 3)
set -euo pipefail
here=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$here/build/shell}
runs=${2:-3}
source "$here/scripts/services.sh"
services_start x dbus >/dev/null

pss_tree_kb() {  # sums Pss over process $1 and all its descendants
  local total=0 pid kb pids=("$1") i=0
  while [ $i -lt ${#pids[@]} ]; do
    for pid in $(cat /proc/"${pids[$i]}"/task/*/children 2>/dev/null); do pids+=("$pid"); done
    i=$((i + 1))
  done
  for pid in "${pids[@]}"; do
    kb=$(awk '/^Pss:/ {print $2}' /proc/"$pid"/smaps_rollup 2>/dev/null || true)
    total=$((total + ${kb:-0}))
  done
  echo "$total ${#pids[@]}"
}

for run in $(seq "$runs"); do
  export HOME=$HALVORINE_SERVICES_DIR/home-$run  # a first start each time
  mkdir -p "$HOME"
  read -r ms pid < <("$build/app/tests/window/halvorine_paint_probe" "$build/app/halvorine-desktop")
  sleep 3  # let the page settle before measuring memory
  read -r kb count < <(pss_tree_kb "$pid")
  kill "$pid"
  while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done  # its window must be gone before the next run
  echo "run $run: start to launcher painted ${ms} ms; PSS $((kb / 1024)) MiB over $count processes"
done
