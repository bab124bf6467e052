#!/usr/bin/env bash
# Installs what is missing, builds the page (ui/dist) and then the back end, which embeds the page.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${QV_BUILD_DIR:-$top/build}

# The maker's web site is one deployment value for both the page and the back end.
website=${QUORVANE_WEBSITE:-https://quorvane.example}

"$top/scripts/setup.sh"
(cd "$top/ui" && VITE_QUORVANE_WEBSITE="$website" npm run --silent build)
cmake -S "$top" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=${QV_BUILD_TYPE:-RelWithDebInfo} \
  -DQUORVANE_WEBSITE="$website" >/dev/null
cmake --build "$build_dir"
