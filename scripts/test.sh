#!/usr/bin/env bash
# Builds everything and runs every test: the back end's suites (each test in its own temporary home,
# with private X display, D-Bus, keyring and PulseAudio daemons where it needs them) and the page's.
# Extra arguments go to ctest (e.g. -L storage).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${QV_BUILD_DIR:-$top/build}
"$top/scripts/build.sh"
jobs=$(nproc)
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" "$@"
