#!/usr/bin/env bash
# Measures the application as a user starts it, under a private Xvfb, against the raw WebKitGTK
# floor in the same rounds (the machine is shared: only ratios taken side by side mean much):
#   - time from process start to the launcher page painted (halvorine_paint_probe);
#   - proportional set size (PSS) with the launcher page shown, of the web process (where the
#     shell's web-process guard runs) and of the whole tree (the program, its WebKit processes
#     and their sandbox helpers).
# Usage: app/tests/window/measure.sh [--runs N] [--floor BENCH_DIR] BUILD_DIR...
#   Each BUILD_DIR (a build with HALVORINE_BENCHMARKS) is measured through its
#   app/halvorine-desktop, with the probe of the first. BENCH_DIR holds webkit_floor.c and its
#   pages/; the floor is built from it and measured in turn with the builds, A B A B ..., and
#   each build's medians are given as ratios to the floor's.
set -euo pipefail
here=$(cd "$(dirname "$0")/../../.." && pwd)
runs=5 floor="" builds=()
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --floor) floor=$(cd "$2" && pwd); shift 2 ;;
    -*) sed -n '2,12p' "$0" >&2; exit 2 ;;
    *) builds+=("$(cd "$1" && pwd)"); shift ;;
  esac
done
[ ${#builds[@]} -gt 0 ] || builds=("$here/build/release")
probe=${builds[0]}/app/tests/window/halvorine_paint_probe
[ -x "$probe" ] || { echo "measure.sh: $probe is missing (build with HALVORINE_BENCHMARKS=ON)" >&2; exit 1; }
source "$here/scripts/services.sh"
services_start x dbus >/dev/null

subjects=() commands=()
if [ -n "$floor" ]; then
  gcc -O2 -Wall -o "$HALVORINE_SERVICES_DIR/webkit_floor" "$floor/webkit_floor.c" $(pkg-config --cflags --libs webkit2gtk-4.1)
  subjects+=(floor) commands+=("$HALVORINE_SERVICES_DIR/webkit_floor --title Halvorine")
fi
for b in "${builds[@]}"; do subjects+=("$b") commands+=("$b/app/halvorine-desktop"); done

tree_of() {  # pid $1 and all its descendants
  local pids=("$1") i=0 pid
  while [ $i -lt ${#pids[@]} ]; do
    for pid in $(cat /proc/"${pids[$i]}"/task/*/children 2>/dev/null); do pids+=("$pid"); done
    i=$((i + 1))
  done
  echo "${pids[@]}"
}
pss_kb() {  # summed Pss of the pids given
  local total=0 pid kb
  for pid in "$@"; do
    kb=$(awk '/^Pss:/ {print $2}' /proc/"$pid"/smaps_rollup 2>/dev/null || true)
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}

results=$HALVORINE_SERVICES_DIR/results
for run in $(seq "$runs"); do
  for i in "${!subjects[@]}"; do
    export HOME=$HALVORINE_SERVICES_DIR/home-$run-$i  # a first start each time
    mkdir -p "$HOME"
    # shellcheck disable=SC2086  # the command's words
    read -r ms pid < <(cd "${floor:-$here}" && "$probe" ${commands[$i]})
    [ "$ms" != timeout ] || { echo "measure.sh: ${subjects[$i]} never painted" >&2; exit 1; }
    sleep 3  # let the page settle before measuring memory
    read -r -a tree <<< "$(tree_of "$pid")"
    web=()
    for p in "${tree[@]}"; do [ "$(cat /proc/"$p"/comm 2>/dev/null)" = WebKitWebProces ] && web+=("$p"); done
    all_kb=$(pss_kb "${tree[@]}") web_kb=$(pss_kb "${web[@]}")
    kill "$pid"
    while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done  # its window must be gone before the next one
    echo "$i $ms $web_kb $all_kb" >> "$results"
    printf 'run %d %-6s start to launcher painted %5d ms; PSS web process %4d MiB, all %4d MiB (%d processes)\n' \
      "$run" "$([ "${subjects[$i]}" = floor ] && echo floor || echo "app $i")" "$ms" $((web_kb / 1024)) \
      $((all_kb / 1024)) ${#tree[@]}
  done
done

# Medians per program; against the floor, the median of each round's ratio (the rounds are
# side by side, so a ratio holds while the machine's speed drifts).
awk -v floor="$([ -n "$floor" ] && echo 1 || echo 0)" -v names="${subjects[*]}" '
  function median(a, n,   i, j, t) {
    for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    return (n % 2) ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  { n[$1]++; run = n[$1]; ms[$1, run] = $2; web[$1, run] = $3; all[$1, run] = $4 }
  END {
    split(names, name, " ")
    print "medians over " n[0] " rounds:"
    for (s = 0; s in n; s++) {
      delete a; delete b; delete c
      for (r = 1; r <= n[s]; r++) { a[r] = ms[s, r]; b[r] = web[s, r]; c[r] = all[s, r] }
      line = sprintf("%-44s start %5.0f ms  web process %6.1f MiB  all %6.1f MiB", name[s + 1], median(a, n[s]),
                     median(b, n[s]) / 1024, median(c, n[s]) / 1024)
      if (floor && s > 0) {
        for (r = 1; r <= n[s]; r++) { a[r] = ms[s, r] / ms[0, r]; b[r] = web[s, r] / web[0, r]; c[r] = all[s, r] / all[0, r] }
        line = line sprintf("   vs floor: start %.3fx  web process %.3fx  all %.3fx", median(a, n[s]), median(b, n[s]),
                            median(c, n[s]))
      }
      print line
    }
  }' "$results"
