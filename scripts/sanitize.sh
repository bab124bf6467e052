#!/usr/bin/env bash
# Builds the libraries and the non-GUI test suites (storage, audio, speech, dictation) a second time
# with AddressSanitizer (leak checking on) and UndefinedBehaviorSanitizer in build-asan, and runs them.
# Any sanitizer report fails its test. Expects the page to be built already (scripts/build.sh does it).
# Extra arguments go to ctest.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${QV_SANITIZE_BUILD_DIR:-$top/build-asan}
website=${QUORVANE_WEBSITE:-https://quorvane.example}

# -O1 keeps the reports' stacks readable and the build and run quick. The build
# holds only these four suites (same labels as in the normal build).
cmake -S "$top" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
  -DCMAKE_C_FLAGS_DEBUG="-O1 -g" -DQV_SANITIZE=ON -DQUORVANE_WEBSITE="$website" >/dev/null
cmake --build "$build_dir" --target test_storage test_audio test_speech test_speech_no_keyring test_dictation
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" "$@"
