#!/usr/bin/env bash
# Installs the Debian packages the project needs. Idempotent: packages already present are
# left alone and apt is only asked when something is missing.
#   scripts/install-deps.sh build   what building and running the app needs
#   scripts/install-deps.sh dev     that, plus what a development run needs (a page server)
#   scripts/install-deps.sh test    all of that, plus what the tests and their services need
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
what=${1:-build}

lists=("$here"/scripts/packages-build.txt "$here"/*/packages-build.txt)
[ "$what" = dev ] || [ "$what" = test ] && lists+=("$here"/scripts/packages-dev.txt)
[ "$what" = test ] && lists+=("$here"/scripts/packages-test.txt "$here"/*/packages-test.txt)

mapfile -t wanted < <(cat "${lists[@]}" 2>/dev/null | sed 's/#.*//' | tr -s ' \t' '\n' | grep -v '^$' | sort -u)
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' && continue
  # A command of the package's name already on PATH counts too: some Node.js builds carry
  # their own npm and conflict with Debian's npm package.
  command -v "$p" >/dev/null 2>&1 && continue
  missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get -o DPkg::Lock::Timeout=900 update -qq
$sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
