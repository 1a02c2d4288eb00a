#!/usr/bin/env bash
# The Debian package end to end, as an administrator meets it (run as root; it installs and
# removes the halvorine-desktop package on this machine):
#   1. a test build of 0.1.4 (as in run.sh, with prompt.sh standing in for pkexec) is packed by
#      deb.sh and installed with apt-get;
#   2. release.sh makes the signed 0.1.5 release, whose package lintian and appstreamcli check;
#   3. admin_prompt.sh puts the installed helper behind the real pkexec and polkit: the prompts'
#      texts, and what the user sends through pkexec refused by root;
#   4. the update service serves the manifest and the package over HTTPS, and deb_update.mjs
#      starts the app by its desktop entry's command: a cancelled prompt leaves 0.1.4, an
#      approved one installs 0.1.5 through apt-get, the app restarts into it, and apt-get
#      remove leaves nothing of the package.
# usage: app/tests/update_e2e/run_deb.sh [BUILD_DIR]   (default build/update-e2e, shared with run.sh)
set -euo pipefail
here=$(cd "$(dirname "$0")/../../.." && pwd)
cd "$here"
build=$(mkdir -p "${1:-build/update-e2e}" && cd "${1:-build/update-e2e}" && pwd)
host=updates.halvorine.app
name=halvorine-desktop
fail() { echo "run_deb.sh: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || fail "installs a Debian package: run it as root"
! dpkg-query -W -f='${Status}' $name 2>/dev/null | grep -q ' installed$' ||
  fail "$name is installed on this machine; the test would replace it (apt-get remove $name first)"

if [ -z "${HALVORINE_SERVICES_DIR:-}" ]; then
  source scripts/services.sh
  services_start pulse x dbus
fi
work=$(mktemp -d)
chmod 755 "$work"  # apt reads the package as its own user
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null
  # Whatever happened, the machine is left without the package.
  dpkg-query -W $name >/dev/null 2>&1 && DEBIAN_FRONTEND=noninteractive dpkg --purge $name >/dev/null 2>&1
  [ -n "${HALVORINE_E2E_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

source app/tests/update_e2e/fixtures.sh
fixtures=$build/fixtures
update_fixtures "$fixtures" "$host"
port=${HALVORINE_E2E_UPDATE_PORT:-18443}

# 0.1.4 as a package, installed as an administrator would.
old=$(scripts/bundle.sh --version 0.1.4 --build-dir "$build" --out "$work/old" -- \
  -DHALVORINE_DEV_SERVER=ON -DHALVORINE_UPDATER_TEST_HOOKS=ON \
  -DHALVORINE_UPDATER_PUBKEY="$(base64 -w0 "$fixtures/test.pub")" \
  -DHALVORINE_UPDATER_TEST_CA="$fixtures/ca.pem" \
  -DHALVORINE_UPDATER_TEST_CONNECT_TO="$host:443:127.0.0.1:$port" \
  -DHALVORINE_UPDATER_TEST_PROMPT="$here/app/tests/update_e2e/prompt.sh")
old_deb=$(scripts/deb.sh --out "$work/old" "$old")
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$old_deb"

# 0.1.5, released: a Release build without test hooks, signed with the test key.
scripts/release.sh 0.1.5 --key "$fixtures/test.sec" --out "$work/release" --build-dir "$build" \
  --url-base "https://$host/files" --notes "The package test's release" -- -DHALVORINE_DEV_SERVER=ON
deb=$(ls "$work/release"/*.deb)
# Errors and warnings fail; what lintian only mentions (info) does not.
lintian --fail-on error,warning "$deb"
mkdir "$work/unpacked"
dpkg-deb -x "$deb" "$work/unpacked"
appstreamcli validate --no-net "$work/unpacked/usr/share/metainfo/com.halvorine.desktop.metainfo.xml"

app/tests/update_e2e/admin_prompt.sh "$deb"

mkdir -p "$work/root"
cp "$work/release/latest.json" "$work/root/update.json"
cp "$deb" "$work/root/"  # served as /files/<name>
update_service "$fixtures" "$work/root" "$port" "$work"

HALVORINE_E2E_ROOT=$work/root HALVORINE_E2E_PROMPT=$work/prompt-answer \
  node --test app/tests/update_e2e/deb_update.mjs
