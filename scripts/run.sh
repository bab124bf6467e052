#!/usr/bin/env bash
# Builds Quorvane and starts it on the current X11 display.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/build.sh"
if [ -z "${DISPLAY:-}" ]; then
  echo "Quorvane needs an X11 display (DISPLAY is not set). Under a headless machine: xvfb-run -a scripts/run.sh" >&2
  exit 1
fi
exec "${QV_BUILD_DIR:-$top/build}/src/quorvane"
