#!/usr/bin/env bash
# Builds the application in Release mode and stages its directory bundle.
#   scripts/bundle.sh [--version V] [--build-dir DIR] [--out DIR] [-- CMAKE_ARGS...]
# Prints the bundle's path (OUT/halvorine-desktop; OUT defaults to the build directory).
# --version builds another version from the same sources. Every build is set by these
# arguments alone: test-only settings left in a reused build tree are cleared first, and
# CMAKE_ARGS (for tests) come last.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
version="" build="$here/build/bundle" out=""
while [ $# -gt 0 ]; do
  case $1 in
    --version) version=$2; shift 2 ;;
    --build-dir) build=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "usage: scripts/bundle.sh [--version V] [--build-dir DIR] [--out DIR] [-- CMAKE_ARGS...]" >&2; exit 2 ;;
  esac
done
out=${out:-$build}

"$here/scripts/install-deps.sh" build >&2
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHALVORINE_BENCHMARKS=OFF "${launcher[@]}" \
  -DHALVORINE_VERSION_OVERRIDE="$version" -DHALVORINE_DEV_SERVER=OFF -DHALVORINE_TEST_NETWORK=OFF -DHALVORINE_UPDATER_TEST_HOOKS=OFF \
  -DHALVORINE_UPDATER_PUBKEY= -DHALVORINE_UPDATER_TEST_CA= -DHALVORINE_UPDATER_TEST_CONNECT_TO= -DHALVORINE_UPDATER_TEST_PROMPT= "$@" >&2
cmake --build "$build" -j "$(nproc)" --target halvorine-desktop >&2
bundle=$out/halvorine-desktop
rm -rf "$bundle"
cmake --install "$build" --strip --prefix "$bundle" >&2
echo "$bundle"
