#!/usr/bin/env bash
# The installed package's helper behind the real pkexec and polkit (run by run_deb.sh as
# root, with halvorine-desktop 0.1.4 installed from its package):
#   1. the prompt an update and a downgrade show, as polkit's own text agent prints it;
#   2. the user as the attacker, with an administrator who approves every request of the
#      helper (a polkit rule for the test's user stands in for the yes): whatever the user
#      sends through pkexec that is not the signed release, the command line names, is
#      refused by root, no maintainer script of it runs, and 0.1.4 stays installed.
# It needs a system bus and polkitd of its own, and is skipped where a system bus runs
# already (a desktop machine, whose polkit a test must not change).
# usage: app/tests/update_e2e/admin_prompt.sh RELEASE_DEB   (its signature beside it, .minisig)
set -euo pipefail
release_deb=$1
helper=/opt/halvorine-desktop/libexec/install-update
user=nobody uid=65534  # the user, by the name polkit gives subjects and by number
fail() { echo "admin_prompt.sh: $*" >&2; exit 1; }

if dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetId >/dev/null 2>&1; then
  echo "admin_prompt.sh: a system bus runs on this machine; the real prompt is not tested here" >&2
  exit 0
fi
socket=/run/dbus/system_bus_socket
[ -e "$socket" ] && fail "$socket exists but no bus answers on it; remove it first"

work=$(mktemp -d)
chmod 755 "$work"
rule=/etc/polkit-1/rules.d/00-halvorine-e2e.rules
bus="" polkitd=""
stop_polkitd() {
  [ -z "$polkitd" ] || { kill "$polkitd" 2>/dev/null || true; wait "$polkitd" 2>/dev/null || true; }
  polkitd=""
}
cleanup() {
  stop_polkitd
  [ -z "$bus" ] || kill "$bus" 2>/dev/null || true
  rm -f "$rule" "$socket"
  rm -rf "$work"
}
trap cleanup EXIT

# pkexec is set-user-id, so it finds the system bus only at its usual place.
mkdir -p /run/dbus
cat > "$work/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
EOF
dbus-daemon --config-file="$work/bus.conf" --fork --print-pid > "$work/bus.pid"
bus=$(cat "$work/bus.pid")
start_polkitd() {
  stop_polkitd
  # Started as root, as the bus would start it; it takes its own user itself.
  /usr/lib/polkit-1/polkitd --no-debug >> "$work/polkitd.log" 2>&1 &
  polkitd=$!
  for _ in $(seq 100); do
    pkaction --action-id com.halvorine.desktop.update >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  cat "$work/polkitd.log" >&2
  fail "polkitd did not start"
}
start_polkitd

# 1. The prompts. The agent asks for root's password on the user's terminal; the answer given
# is wrong, so nothing runs.
prompt_for() {
  printf 'wrong\n' | timeout 30 setpriv --reuid=$uid --regid=$uid --clear-groups \
    script -qec "/usr/bin/pkexec $helper $*" /dev/null 2>&1 | tr -d '\r' | sed 's/\x1b\[[0-9;]*m//g' |
    sed -n '/^==== AUTHENTICATING FOR /{n;p;q}' || true
}
check_prompt() {  # check_prompt WHAT EXPECTED ARGS...
  local what=$1 expected=$2
  shift 2
  local shown
  shown=$(prompt_for "$@")
  [ "$shown" = "$expected" ] || fail "the prompt for $what reads \"$shown\", not \"$expected\""
  echo "the prompt for $what: $shown"
}
check_prompt "an update" \
  "Authentication is required to update Halvorine desktop for all users ($helper update 0.1.4 to 0.1.5)" \
  update 0.1.4 to 0.1.5
check_prompt "a downgrade" \
  "Authentication is required to downgrade Halvorine desktop for all users to an older release ($helper downgrade 0.1.4 to 0.1.3)" \
  downgrade 0.1.4 to 0.1.3

# 2. The administrator says yes to whatever the helper is asked, under any action.
cat > "$rule" <<EOF
polkit.addRule(function(action, subject) {
  if (subject.user == "$user" && (action.id.indexOf("com.halvorine.desktop.") == 0 ||
      (action.id == "org.freedesktop.policykit.exec" && action.lookup("program") == "$helper")))
    return polkit.Result.YES;
});
EOF
start_polkitd

# The user's own package of the same name and version, whose maintainer script would run as root.
owned=/etc/halvorine-e2e-owned
mkdir -p "$work/evil/DEBIAN"
cat > "$work/evil/DEBIAN/control" <<EOF
Package: halvorine-desktop
Version: 0.1.5
Architecture: all
Maintainer: Someone <someone@example.com>
Description: not the release
EOF
printf '#!/bin/sh\ntouch %s\n' "$owned" > "$work/evil/DEBIAN/postinst"
chmod 755 "$work/evil/DEBIAN/postinst"
dpkg-deb --root-owner-group --build "$work/evil" "$work/evil.deb" >/dev/null
minisign -G -W -p "$work/attacker.pub" -s "$work/attacker.sec" >/dev/null
comment="halvorine-desktop 0.1.5 linux-x86_64 halvorine-desktop_0.1.5_amd64.deb"
minisign -S -s "$work/attacker.sec" -m "$work/evil.deb" -x "$work/evil.deb.minisig" -t "$comment" >/dev/null
cat "$work/evil.deb.minisig" "$work/evil.deb" > "$work/attacker-signed"
cat "$release_deb.minisig" "$release_deb" > "$work/release"
chmod 644 "$work"/*

attack() {  # attack WHAT INPUT EXPECTED ARGS...: the helper's last line must start with EXPECTED
  local what=$1 input=$2 expected=$3
  shift 3
  local status=0
  setpriv --reuid=$uid --regid=$uid --clear-groups /usr/bin/pkexec "$helper" "$@" < "$input" > "$work/out" 2>&1 ||
    status=$?
  local said
  said=$(tail -n 1 "$work/out")
  [ $status = 1 ] && [ "${said#"$expected"}" != "$said" ] ||
    { cat "$work/out" >&2; fail "$what: status $status, \"$said\" (expected \"$expected...\")"; }
  [ ! -e "$owned" ] || fail "$what: the user's maintainer script ran as root"
  [ "$(dpkg-query -W -f='${Version} ${db:Status-Abbrev}' halvorine-desktop)" = "0.1.4 ii " ] ||
    fail "$what: the installed package changed"
  [ "$(ls -A /opt | grep -c halvorine)" = 1 ] || fail "$what: root left something beside the bundle"
  echo "refused, $what: $said"
}
sha=$(sha256sum "$work/evil.deb" | cut -d' ' -f1)
attack "the old command line, the caller's own hash" "$work/evil.deb" "usage: install-update " \
  --version 0.1.5 --bundle /opt/halvorine-desktop --sha256 "$sha"
attack "an unsigned package" "$work/evil.deb" "the update does not start with its signature" update 0.1.4 to 0.1.5
attack "a package signed by another key" "$work/attacker-signed" "the update was signed with another key" \
  update 0.1.4 to 0.1.5
attack "the release named as another version" "$work/release" \
  "the signature is for version 0.1.5, not the release's version 0.1.6" update 0.1.4 to 0.1.6
attack "the release approved as a downgrade" "$work/release" \
  "0.1.5 is newer than the installed 0.1.4: it is an update, not a downgrade" downgrade 0.1.4 to 0.1.5
