# Real desktop shells, headless, for the tests of what a person sees on GNOME and KDE. Source
# it after scripts/services.sh (with its dbus started), then
#   services_start gnome      GNOME Shell on Wayland with the AppIndicator extension
#   services_start gnome_x11  the same on X11 (an Xvfb screen of its own)
#   services_start kde        KWin on Wayland with plasmashell (its panel, tray and task bar)
# on a 1280x800 screen. Each exports WAYLAND_DISPLAY or DISPLAY, and HALVORINE_DESKTOP; the
# shells stop with the other services.

desktop_size=1280x800

# Pushes the display variables into the bus's activation environment: services the bus starts
# (plasmashell's helpers, portals) otherwise run without a display and abort.
desktop_share_env() {
  dbus-update-activation-environment WAYLAND_DISPLAY XDG_RUNTIME_DIR XDG_SESSION_TYPE XDG_CURRENT_DESKTOP \
    XDG_DATA_DIRS XDG_CONFIG_HOME XDG_DATA_HOME HOME ${DISPLAY:+DISPLAY} >/dev/null 2>&1 || true
}

# What GNOME Shell needs on either display server: its settings, the extensions, a system bus.
gnome_prepare() {
  local ext=$HOME/.local/share/gnome-shell/extensions/unsafe-mode@halvorine.test
  # GNOME Shell's screenshot and Eval interfaces answer only in unsafe mode, which only code
  # inside the shell can turn on: a test-only extension does.
  mkdir -p "$ext"
  cat >"$ext/metadata.json" <<JSON
{"uuid": "unsafe-mode@halvorine.test", "name": "Unsafe mode for tests", "description": "tests only",
 "shell-version": ["43"]}
JSON
  cat >"$ext/extension.js" <<'JS'
function init() { return { enable() { global.context.unsafe_mode = true; }, disable() {} }; }
JS
  # gsettings in a key file that the shell and the test's own calls share.
  export GSETTINGS_BACKEND=keyfile XDG_CONFIG_HOME=$HOME/.config
  mkdir -p "$XDG_CONFIG_HOME/glib-2.0/settings"
  cat >"$XDG_CONFIG_HOME/glib-2.0/settings/keyfile" <<INI
[org/gnome/shell]
enabled-extensions=['ubuntu-appindicators@ubuntu.com', 'unsafe-mode@halvorine.test']
disable-user-extensions=false
welcome-dialog-last-shown-version='999'
INI
  # Without a system bus the shell exits: a private one.
  dbus-daemon --session --nofork --nopidfile --address="unix:path=$XDG_RUNTIME_DIR/system_bus" >/dev/null 2>&1 &
  services_pids+=($!)
  export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/system_bus
  services_wait "the system bus" test -S "$XDG_RUNTIME_DIR/system_bus" || return 1
  export XDG_CURRENT_DESKTOP=GNOME
}

# After the shell is started: ready, out of the overview, with its notification server.
gnome_started() {
  services_wait "GNOME Shell" gnome_ready || return 1
  gnome_eval 'Main.overview.hide()' >/dev/null  # GNOME starts a session in the overview
  # The notification server is a service of its own that the session starts (the bus would
  # otherwise start Plasma's, installed for the KDE tests, for the first notification).
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.StartServiceByName org.gnome.Shell.Notifications 0 >/dev/null
}

services_start_gnome() {
  gnome_prepare || return 1
  export XDG_SESSION_TYPE=wayland WAYLAND_DISPLAY=halvorine-gnome
  unset DISPLAY
  desktop_share_env
  gnome-shell --headless --wayland --no-x11 --wayland-display="$WAYLAND_DISPLAY" \
    --virtual-monitor "$desktop_size" >"$services_dir/gnome-shell.log" 2>&1 &
  services_pids+=($!)
  export HALVORINE_DESKTOP=gnome
  gnome_started
}

# GNOME Shell on X11, as the window manager of an Xvfb screen of its own.
services_start_gnome_x11() {
  gnome_prepare || return 1
  local n
  for n in $(seq 121 150); do [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] || break; done
  Xvfb ":$n" -screen 0 "${desktop_size}x24" -nolisten tcp >"$services_dir/xvfb-gnome.log" 2>&1 &
  services_pids+=($!)
  export DISPLAY=:$n XDG_SESSION_TYPE=x11
  unset WAYLAND_DISPLAY
  services_wait Xvfb test -S /tmp/.X11-unix/X$n || return 1
  desktop_share_env
  gnome-shell --x11 --replace >"$services_dir/gnome-shell.log" 2>&1 &
  services_pids+=($!)
  export HALVORINE_DESKTOP=gnome-x11
  gnome_started
}

gnome_eval() {  # gnome_eval JS: prints what GNOME Shell's Eval answers, "(true, 'RESULT')"
  gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell --method org.gnome.Shell.Eval "$1"
}

gnome_ready() {
  gnome_eval '!Main.layoutManager._startingUp && global.context.unsafe_mode' 2>/dev/null | grep -q "(true, 'true')"
}

services_start_kde() {
  # KWin carries a file capability (to raise its scheduling priority) that a container's
  # kernel refuses to exec; a copy without it runs.
  cp /usr/bin/kwin_wayland "$services_dir/kwin_wayland"
  export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=KDE KDE_FULL_SESSION=true KDE_SESSION_VERSION=5 \
    WAYLAND_DISPLAY=halvorine-kde QT_QPA_PLATFORM=wayland
  # KWin grants activation tokens without a focused window only to clients it trusts, which
  # it knows by a desktop entry naming their executable: the tests' stand-in for a launcher.
  mkdir -p "$HOME/.local/share/applications"
  if [ -n "${HALVORINE_ACTIVATION_TOKEN:-}" ]; then
    cat >"$HOME/.local/share/applications/halvorine-test-launcher.desktop" <<INI
[Desktop Entry]
Type=Application
Name=Test launcher
Exec=$HALVORINE_ACTIVATION_TOKEN
NoDisplay=true
X-KDE-Wayland-Interfaces=org_kde_plasma_window_management
INI
  fi
  kbuildsycoca5 --noincremental >/dev/null 2>&1 || true
  desktop_share_env
  # Screenshots for the tests' pictures, which KWin otherwise hands only to its own tools.
  KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1 "$services_dir/kwin_wayland" --virtual --width "${desktop_size%x*}" --height "${desktop_size#*x}" \
    --socket "$WAYLAND_DISPLAY" --no-lockscreen >"$services_dir/kwin.log" 2>&1 &
  services_pids+=($!)
  services_wait KWin test -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" || return 1
  # KDE's daemon serves the StatusNotifierWatcher that Plasma's tray hosts items through.
  kded5 >"$services_dir/kded.log" 2>&1 &
  services_pids+=($!)
  plasmashell --no-respawn >"$services_dir/plasmashell.log" 2>&1 &
  services_pids+=($!)
  export HALVORINE_DESKTOP=kde
  services_wait "Plasma's tray" sh -c 'gdbus call --session --dest org.kde.StatusNotifierWatcher \
    --object-path /StatusNotifierWatcher --method org.freedesktop.DBus.Properties.Get \
    org.kde.StatusNotifierWatcher IsStatusNotifierHostRegistered | grep -q true'
}
