#!/usr/bin/env bash
# Installs what is missing, builds the page (ui/dist) and then the back end, which embeds the page.
# Each step is skipped when nothing it depends on changed: the page is built again only when one of
# its sources (or the web site it names) is newer than the last build of it, and CMake configures
# again only when the build folder is new or asked for other settings. QV_BUILD_TARGETS names the
# targets to build (default: all, tests included); QV_CMAKE_SETTINGS adds -D settings of CMake.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${QV_BUILD_DIR:-$top/build}
build_type=${QV_BUILD_TYPE:-RelWithDebInfo}

# The maker's web site is one deployment value for both the page and the back end.
website=${QUORVANE_WEBSITE:-https://quorvane.example}

"$top/scripts/setup.sh"

# ui/dist.stamp holds the web site of the last page build; its time is when that build started.
stamp=$top/ui/dist.stamp
page_inputs=("$top/ui/src" "$top/ui/index.html" "$top/ui/overlay.html" "$top/ui/package.json" "$top/ui/package-lock.json"
             "$top/ui/vite.config.ts" "$top/ui/tsconfig.json")
page_is_current() {
  [[ -f $top/ui/dist/index.html && -f $stamp && $(<"$stamp") == "$website" ]] &&
    [[ -z $(find "${page_inputs[@]}" -newer "$stamp" -print -quit) ]]
}
if ! page_is_current; then
  # Stamped with the time the build starts, and only once it succeeded: a source saved during the
  # build, or a failed build, is built again next time.
  printf '%s\n' "$website" >"$stamp.new"
  (cd "$top/ui" && VITE_QUORVANE_WEBSITE="$website" npm run --silent build)
  mv "$stamp.new" "$stamp"
fi

settings=(-DCMAKE_BUILD_TYPE="$build_type" -DQUORVANE_WEBSITE="$website")
read -ra extra_settings <<<"${QV_CMAKE_SETTINGS:-}"
settings+=("${extra_settings[@]}")
configured() {
  [[ -f $build_dir/build.ninja && -f $build_dir/CMakeCache.txt ]] || return 1
  local setting
  for setting in "${settings[@]}"; do
    setting=${setting#-D}
    grep -qxF "${setting%%=*}:STRING=${setting#*=}" "$build_dir/CMakeCache.txt" || return 1
  done
}
if ! configured; then
  cmake -S "$top" -B "$build_dir" -G Ninja "${settings[@]}" >/dev/null
fi
targets=()
for target in ${QV_BUILD_TARGETS:-}; do targets+=(--target "$target"); done
cmake --build "$build_dir" "${targets[@]}"
