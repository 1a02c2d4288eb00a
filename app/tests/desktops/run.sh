#!/usr/bin/env bash
# Runs desktop_test.py inside a private headless desktop shell.
#   run.sh gnome|kde APP [desktop_test.py arguments]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
desktop=$1 app=$(realpath "$2"); shift 2
unset DISPLAY WAYLAND_DISPLAY  # only the shell started here
source "$root/scripts/services.sh"
source "$root/scripts/desktop-shells.sh"
services_start dbus "$desktop"
/usr/bin/python3 "$here/desktop_test.py" "$app" "$desktop" "$@"
