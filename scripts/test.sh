#!/usr/bin/env bash
# Builds everything and runs every test: the back end's suites (each test in its own temporary home,
# with private X display, D-Bus, keyring and PulseAudio daemons where it needs them) and the page's;
# then the non-GUI suites once more under the address and undefined-behaviour sanitizers
# (scripts/sanitize.sh). Extra arguments go to ctest (e.g. -L storage) and skip the sanitizer run
# unless QV_SANITIZE=1.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${QV_BUILD_DIR:-$top/build}
"$top/scripts/build.sh"
jobs=$(nproc)
status=0
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" "$@" || status=$?
if [[ $# -eq 0 || ${QV_SANITIZE:-0} == 1 ]]; then
  "$top/scripts/sanitize.sh" || status=$?
fi
exit "$status"
