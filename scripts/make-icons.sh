#!/usr/bin/env bash
# Draws the application's icons (icons/*.png) from icons/icon.svg, the page's icon as shapes. The PNGs
# are kept in the repository, so building needs no drawing tool; run this after changing the drawing
# (it needs rsvg-convert, from librsvg2-bin). 32x32, 128x128 and 128x128@2x (256 pixels) are the
# application's own icons; the other sizes fill the desktop's hicolor theme.
set -euo pipefail
icons=$(cd "$(dirname "$0")/../icons" && pwd)
for size in 16 24 32 48 64 128 512; do
  rsvg-convert -w "$size" -h "$size" "$icons/icon.svg" -o "$icons/${size}x${size}.png"
done
rsvg-convert -w 256 -h 256 "$icons/icon.svg" -o "$icons/128x128@2x.png"
