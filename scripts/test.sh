#!/usr/bin/env bash
# Builds everything and runs every test, from a fresh Debian 12 machine:
#   1. installs the packages (scripts/install-deps.sh test)
#   2. starts private services: Xvfb, PulseAudio with a null sink, a D-Bus session bus (the
#      desktop tests start their own GNOME Shell and KDE Plasma: scripts/desktop-shells.sh)
#   3. a normal build runs all tests; a development build runs the end-to-end tests; an
#      ASan+UBSan build runs the unit and concurrency tests and the shell's window tests; a TSan build runs the
#      concurrency tests; headless Chromium runs the launcher page's tests, and tsc and Chromium the
#      page client's checks (scripts/test-browser.sh)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
scripts/install-deps.sh test

jobs=$(nproc)
# A compiler cache kept outside the clone (and outside the private HOME the services set up),
# so the next run, in a fresh clone, rebuilds only what changed.
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache} CCACHE_BASEDIR=$here CCACHE_NOHASHDIR=1
ccache --max-size=8G >/dev/null
build() {  # build DIR [cmake args...] [-- targets...]
  local dir=$1; shift
  local args=() targets=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do args+=("$1"); shift; done
  [ $# -gt 0 ] && { shift; for t in "$@"; do targets+=(--target "$t"); done; }
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "${args[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs" "${targets[@]}"
}

source scripts/services.sh
services_start pulse x dbus

failed=0
run_ctest() {  # run_ctest DIR [ctest args...]
  local dir=$1; shift
  ctest --test-dir "$dir" --output-on-failure --timeout 300 "$@" || failed=1
}

# A test build: the remote-page tests route the webview through a test proxy and trust a test
# certificate, which only HALVORINE_TEST_NETWORK builds can do.
build build/ci -DHALVORINE_TEST_NETWORK=ON
run_ctest build/ci

# End to end: a development build of the app (opening, through HALVORINE_DEV_URL, the page
# the test serves on a free port and drives), with sound played into the PulseAudio null sink.
build build/dev -DHALVORINE_DEV_SERVER=ON -DHALVORINE_BENCHMARKS=OFF
HALVORINE_DEV_APP=build/dev/app/halvorine-desktop node --test app/tests/e2e/ || failed=1
# Updating end to end: a test build of 0.1.4, installed by install.sh, updates itself to a
# 0.1.5 made by release.sh and restarts into it.
app/tests/update_e2e/run.sh build/update-e2e || failed=1
# The Debian package end to end, in the same build tree: 0.1.4 installed by apt-get updates to
# 0.1.5's package through the package manager, and lintian and appstreamcli check that
# package. It installs and removes the package on this machine, so it needs root.
if [ "$(id -u)" = 0 ]; then
  app/tests/update_e2e/run_deb.sh build/update-e2e || failed=1
else
  echo "test.sh: the Debian package test installs a package and runs only as root; skipped" >&2
fi

build build/asan -DHALVORINE_SANITIZE=address,undefined -DHALVORINE_BENCHMARKS=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_ctest build/asan -L 'unit|concurrency'
# The shell's own window tests too (bridge, start-up and end, drops). WebKitGTK runs in the
# test process and keeps one-time allocations for its life, so leaks are not judged here.
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_ctest build/asan -R '^(Bridge|Lifecycle|Drop)\.'

# Only the threaded tests: the engine's and the remote-tap commands' on the scripted HAL.
build build/tsan -DHALVORINE_SANITIZE=thread -DHALVORINE_BENCHMARKS=OFF \
  -- capture_concurrency_tests app_audio_concurrency_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_ctest build/tsan -L concurrency

# Fuzzing: each libFuzzer target (clang, ASan+UBSan) runs for a bounded time from its seeds in
# */fuzz/corpus/<target>/; a crash or a failed check fails the run and leaves the input in
# build/fuzz/. The build lists its targets (shell_fuzz_target in shell/fuzz/CMakeLists.txt).
# clang-19: clang-14 cannot compile <expected> with Debian 12's libstdc++.
build build/fuzz -DHALVORINE_FUZZ=ON -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
  -DHALVORINE_BENCHMARKS=OFF -- fuzz_targets
mapfile -t fuzz_targets < build/fuzz/fuzz/targets.txt
[ ${#fuzz_targets[@]} -gt 0 ] || { echo "test.sh: the fuzzing build lists no targets" >&2; failed=1; }
for target in "${fuzz_targets[@]}"; do
  mkdir -p "build/fuzz/corpus/$target"
  seeds=$(ls -d */fuzz/corpus/"$target" 2>/dev/null || true)
  # shellcheck disable=SC2086  # seed directories hold no spaces
  build/fuzz/fuzz/"$target" -max_total_time=30 -artifact_prefix=build/fuzz/ "build/fuzz/corpus/$target" $seeds \
    || failed=1
done

[ -x scripts/test-browser.sh ] && { scripts/test-browser.sh || failed=1; }

exit $failed
