#!/usr/bin/env bash
# The update end to end, as a user meets it:
#   1. a test build of 0.1.4 (development page, the updater's test hooks: a test key, a test
#      CA, the update host sent to a local HTTPS server) is installed by install.sh into a
#      temporary prefix;
#   2. release.sh makes a signed 0.1.5 of the real bundle, built as a release, in the same
#      build tree;
#   3. the update service (shell/tests/updater/https_server.mjs) serves the manifest and the
#      archive over HTTPS on loopback, and update.test.mjs drives the installed app: the
#      release relabelled as 0.1.6 is refused, then the real one installs and restarts.
# Before all that, install_signature.sh checks install.sh's signature check on an archive.
# usage: app/tests/update_e2e/run.sh [BUILD_DIR]   (default build/update-e2e)
# Starts its own X display, session bus and audio server unless scripts/services.sh already
# runs in this shell's environment.
set -euo pipefail
here=$(cd "$(dirname "$0")/../../.." && pwd)
cd "$here"
build=$(mkdir -p "${1:-build/update-e2e}" && cd "${1:-build/update-e2e}" && pwd)
host=updates.halvorine.app

if [ -z "${HALVORINE_SERVICES_DIR:-}" ]; then
  source scripts/services.sh
  services_start pulse x dbus
fi
work=$(mktemp -d)
server=""
cleanup() { [ -n "$server" ] && kill "$server" 2>/dev/null; [ -n "${HALVORINE_E2E_KEEP:-}" ] || rm -rf "$work"; }
trap cleanup EXIT

# install.sh refuses a release archive without a valid signature (no build needed).
app/tests/update_e2e/install_signature.sh

source app/tests/update_e2e/fixtures.sh
fixtures=$build/fixtures
update_fixtures "$fixtures" "$host"
port=${HALVORINE_E2E_UPDATE_PORT:-18443}

# 0.1.4, installed as a user would.
old=$(scripts/bundle.sh --version 0.1.4 --build-dir "$build" --out "$work/old" -- \
  -DHALVORINE_DEV_SERVER=ON -DHALVORINE_UPDATER_TEST_HOOKS=ON \
  -DHALVORINE_UPDATER_PUBKEY="$(base64 -w0 "$fixtures/test.pub")" \
  -DHALVORINE_UPDATER_TEST_CA="$fixtures/ca.pem" \
  -DHALVORINE_UPDATER_TEST_CONNECT_TO="$host:443:127.0.0.1:$port")
scripts/install.sh --prefix "$work/prefix" "$old"

# 0.1.5, released: a Release build without test hooks, signed with the test key.
scripts/release.sh 0.1.5 --key "$fixtures/test.sec" --out "$work/release" --build-dir "$build" \
  --url-base "https://$host/files" --notes "The end-to-end test's release" -- -DHALVORINE_DEV_SERVER=ON

mkdir -p "$work/root"
cp "$work/release/latest.json" "$work/root/update.json"
cp "$work/release"/*.tar.gz "$work/root/"  # served as /files/<name>
update_service "$fixtures" "$work/root" "$port" "$work"

HALVORINE_E2E_PREFIX=$work/prefix HALVORINE_E2E_ROOT=$work/root HALVORINE_E2E_INSTALL=$here/scripts/install.sh \
  node --test app/tests/update_e2e/
