#!/usr/bin/env bash
# Builds what changed (nothing, the second time: see scripts/build.sh) and starts Quorvane from the
# build tree on the current X11 display. An installed copy starts from the desktop's menu instead.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${DISPLAY:-}" ]; then
  echo "Quorvane needs an X11 display (DISPLAY is not set). Under a headless machine: xvfb-run -a scripts/run.sh" >&2
  exit 1
fi
QV_BUILD_TARGETS=quorvane "$top/scripts/build.sh"
exec "${QV_BUILD_DIR:-$top/build}/src/quorvane"
