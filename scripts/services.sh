# Starts the services the tests talk to, each private to this run. Source it, then call
#   services_start pulse x dbus     (any subset; x is an Xvfb display with a window manager)
# It exports what clients need (PULSE_SERVER, DISPLAY, DBUS_SESSION_BUS_ADDRESS, HOME,
# XDG_RUNTIME_DIR, HALVORINE_SERVICES_DIR) and stops everything when the shell exits.

services_dir=$(mktemp -d /tmp/halvorine-services.XXXXXX)
export HALVORINE_SERVICES_DIR=$services_dir
export HOME=$services_dir/home
export XDG_RUNTIME_DIR=$services_dir/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
services_pids=()

services_stop() {
  local pid
  for pid in "${services_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${services_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  services_pids=()
  rm -rf "$services_dir"
}
trap services_stop EXIT

services_wait() {  # services_wait WHAT COMMAND...: up to 30 s for COMMAND to succeed (a busy machine is slow)
  local what=$1; shift
  for _ in $(seq 300); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  echo "services: $what did not come up" >&2
  return 1
}

services_start_pulse() {
  # A null sink as the default output: what is played into it is what a capture hears.
  cat >"$services_dir/pulse.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$XDG_RUNTIME_DIR/pulse/native
load-module module-null-sink sink_name=halvorine_null rate=48000 norewinds=1
set-default-sink halvorine_null
PA
  mkdir -p "$XDG_RUNTIME_DIR/pulse"
  pulseaudio -n -F "$services_dir/pulse.pa" --daemonize=no --exit-idle-time=-1 \
    --log-target=file:"$services_dir/pulse.log" &
  services_pids+=($!)
  export PULSE_SERVER=unix:$XDG_RUNTIME_DIR/pulse/native
  services_wait PulseAudio pactl info
}

services_start_x() {
  local n
  for n in $(seq 90 120); do [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] || break; done
  Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp >"$services_dir/xvfb.log" 2>&1 &
  services_pids+=($!)
  export DISPLAY=:$n
  services_wait Xvfb test -S /tmp/.X11-unix/X$n || return 1
  # A real window manager, so that minimising, restoring and focusing windows do what they do
  # on a desktop; without one, a minimised window is simply still there.
  openbox --sm-disable >"$services_dir/openbox.log" 2>&1 &
  services_pids+=($!)
  services_wait "the window manager" sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'
}

services_start_dbus() {
  dbus-daemon --session --nofork --nopidfile --address="unix:path=$XDG_RUNTIME_DIR/bus" >/dev/null 2>&1 &
  services_pids+=($!)
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
  services_wait D-Bus test -S "$XDG_RUNTIME_DIR/bus"
}

services_start() {
  local s
  for s in "$@"; do "services_start_$s" || return 1; done
}
