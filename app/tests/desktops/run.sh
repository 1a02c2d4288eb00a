#!/usr/bin/env bash
# Runs desktop_test.py inside a private headless desktop shell.
#   run.sh gnome|kde APP [desktop_test.py arguments]
#   run.sh gnome|kde --installed BUILD [...]   the bundle that BUILD stages, installed for the
#                                              user by scripts/install.sh with its entry and icons
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
desktop=$1 app=$2; shift 2
installed=""
if [ "$app" = --installed ]; then installed=$(realpath "$1"); shift; else app=$(realpath "$app"); fi
unset DISPLAY WAYLAND_DISPLAY  # only the shell started here
source "$root/scripts/services.sh"
source "$root/scripts/desktop-shells.sh"
if [ -n "$installed" ]; then
  cmake --install "$installed" --prefix "$services_dir/stage/halvorine-desktop" --component bundle >/dev/null
  # The user's layout (~/.local/opt, ~/.local/share); --prefix also lets root (CI) make it.
  "$root/scripts/install.sh" --prefix "$HOME/.local" "$services_dir/stage/halvorine-desktop" >/dev/null
  app=$HOME/.local/opt/halvorine-desktop/bin/halvorine-desktop
else
  # The build's executable gets an entry as the launcher would find it, before the shell
  # starts and reads the entries.
  mkdir -p "$HOME/.local/share/applications"
  cat >"$HOME/.local/share/applications/com.halvorine.desktop.desktop" <<INI
[Desktop Entry]
Type=Application
Name=Halvorine
Exec=$app
StartupNotify=true
StartupWMClass=com.halvorine.desktop
INI
fi
services_start dbus "$desktop"
/usr/bin/python3 "$here/desktop_test.py" "$app" "$desktop" "$@"
