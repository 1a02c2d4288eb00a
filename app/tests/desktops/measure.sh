#!/usr/bin/env bash
# Figures, not pass/fail (the machine may be busy): on each desktop shell, the time from a
# second launch carrying the launcher's token to the app's window having the focus, the
# window's frame against the work area, and a screenshot of the app in front.
#   app/tests/desktops/measure.sh BUILD [RUNS] [SHOTS_DIR]
#   e.g. app/tests/desktops/measure.sh build/ci 20 build/ci/desktop-shots
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "$1") runs=${2:-20} shots=$(realpath -m "${3:-$1/desktop-shots}")
export HALVORINE_ACTIVATION_TOKEN=$build/app/tests/desktops/halvorine_activation_token
for desktop in gnome gnome-x11 kde; do
  "$here/run.sh" "$desktop" "$build/app/halvorine-desktop" --measure "$runs" "$shots" 2>/dev/null | grep -v '^$'
done
