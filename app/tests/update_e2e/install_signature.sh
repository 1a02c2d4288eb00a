#!/usr/bin/env bash
# install.sh with a release archive: installed only with a valid signature beside it by the
# updater's key, unless --no-verify says otherwise.
# usage: app/tests/update_e2e/install_signature.sh
set -euo pipefail
here=$(cd "$(dirname "$0")/../../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # check WHAT EXPECTED-STATUS EXPECTED-TEXT -- install.sh args...
  local what=$1 want=$2 text=$3; shift 4
  local status=0
  HOME=$work/home "$here/scripts/install.sh" "$@" > "$work/out" 2>&1 || status=$?
  if [ "$status" != "$want" ] || ! grep -qF -- "$text" "$work/out"; then
    echo "FAIL: $what: status $status, output:" >&2; cat "$work/out" >&2; failures=$((failures + 1))
  else
    echo "ok: $what"
  fi
}

# A minimal bundle, packed as release.sh packs it.
b=$work/stage/halvorine-desktop
mkdir -p "$b/bin" "$b/share/applications"
echo "com.halvorine.desktop 0.1.5" > "$b/.bundle"
printf '#!/bin/sh\necho 0.1.5\n' > "$b/bin/halvorine-desktop"
chmod 755 "$b/bin/halvorine-desktop"
printf '[Desktop Entry]\nType=Application\nName=Halvorine\nExec=halvorine-desktop\nTryExec=halvorine-desktop\n' \
  > "$b/share/applications/com.halvorine.desktop.desktop"
archive=$work/halvorine-desktop-0.1.5-linux-x86_64.tar.gz
tar --owner=0 --group=0 --numeric-owner -C "$work/stage" -czf "$archive" halvorine-desktop
minisign -G -W -p "$work/release.pub" -s "$work/release.sec" >/dev/null
minisign -G -W -p "$work/other.pub" -s "$work/other.sec" >/dev/null
sign() { minisign -S -s "$1" -m "$archive" -x "$archive.minisig" -t "halvorine-desktop 0.1.5 linux-x86_64 x" >/dev/null; }

rm -f "$archive.minisig"
check "unsigned" 1 "is not signed" -- --prefix "$work/p1" --pubkey "$work/release.pub" "$archive"
sign "$work/other.sec"
check "signed by another key" 1 "does not carry a valid signature" -- --prefix "$work/p2" --pubkey "$work/release.pub" "$archive"
check "the configured key did not sign it" 1 "does not carry a valid signature" -- --prefix "$work/p3" "$archive"
sign "$work/release.sec"
check "signed by the key" 0 "installed Halvorine desktop 0.1.5" -- --prefix "$work/p4" --pubkey "$work/release.pub" "$archive"
cp "$archive" "$work/tampered.tar.gz"; cp "$archive.minisig" "$work/tampered.tar.gz.minisig"
printf 'x' >> "$work/tampered.tar.gz"
check "changed after signing" 1 "does not carry a valid signature" -- --prefix "$work/p5" --pubkey "$work/release.pub" "$work/tampered.tar.gz"
rm -f "$archive.minisig"
check "unsigned with --no-verify" 0 "installed Halvorine desktop 0.1.5" -- --prefix "$work/p6" --no-verify "$archive"
for p in p1 p2 p3 p5; do
  [ ! -e "$work/$p/opt/halvorine-desktop" ] || { echo "FAIL: $p installed something" >&2; failures=$((failures + 1)); }
done
[ $failures = 0 ] || exit 1
