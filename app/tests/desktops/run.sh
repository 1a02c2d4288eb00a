#!/usr/bin/env bash
# Runs desktop_test.py inside a private headless desktop shell.
#   run.sh gnome|gnome-x11|kde APP [desktop_test.py arguments]
#   run.sh gnome|kde --installed BUILD [...]   the bundle that BUILD stages, installed for the
#                                              user by scripts/install.sh with its entry and icons
#   run.sh gnome|kde --deb PACKAGE [...]       the package's tree, unpacked (not installed), with
#                                              its entry and icons where the shell looks
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
desktop=$1 app=$2; shift 2
installed="" deb=""
case $app in
  --installed) installed=$(realpath "$1"); shift ;;
  --deb) deb=$(realpath "$1"); shift ;;
  *) app=$(realpath "$app") ;;
esac
unset DISPLAY WAYLAND_DISPLAY  # only the shell started here
source "$root/scripts/services.sh"
source "$root/scripts/desktop-shells.sh"
if [ -n "$deb" ]; then
  dpkg-deb -x "$deb" "$services_dir/deb"
  app=$services_dir/deb/opt/halvorine-desktop/bin/halvorine-desktop
  export XDG_DATA_DIRS=$services_dir/deb/usr/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}
  # The entry names the command the package links into /usr/bin (and shells skip an entry
  # whose TryExec is not found).
  mkdir -p "$services_dir/deb/bin" && ln -s "$app" "$services_dir/deb/bin/halvorine-desktop"
  export PATH=$services_dir/deb/bin:$PATH
  mkdir -p "$HOME/.local/share/applications"
  ln -s "$services_dir/deb/usr/share/applications/com.halvorine.desktop.desktop" "$HOME/.local/share/applications/"
elif [ -n "$installed" ]; then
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
services_start dbus "${desktop//-/_}"
/usr/bin/python3 "$here/desktop_test.py" "$app" "$desktop" "$@"
