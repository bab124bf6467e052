#!/usr/bin/env bash
# Installs every Debian and npm package Quorvane needs to build, run and test.
# Idempotent: packages already present are left alone and `apt-get update` runs once per call.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

apt_packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git ca-certificates curl
  # back end libraries
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libx11-dev libxtst-dev libxi-dev libxdamage-dev libxext-dev
  libpulse-dev libsecret-1-dev
  libsqlite3-dev nlohmann-json3-dev libcurl4-openssl-dev libasio-dev libfmt-dev
  libicu-dev libopus-dev libogg-dev libssl-dev libsodium-dev libarchive-dev
  libbrotli-dev uuid-dev
  # run time: a font with Chinese characters for the Chinese interface
  fonts-noto-cjk
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev libsoxr-dev
  opus-tools minisign openssl sqlite3
  xvfb xauth x11-utils x11-xkb-utils x11-xserver-utils xdotool openbox xterm xcompmgr
  # a system tray of the XEmbed kind, for the tray icon's test
  trayer
  desktop-file-utils
  # the update test runs in private network and mount namespaces (unshare, ip)
  util-linux iproute2
  pulseaudio pulseaudio-utils libsecret-tools gnome-keyring dbus-x11 dbus
  espeak-ng sox imagemagick stress-ng
  # the application's icons are drawn from icons/icon.svg (scripts/make-icons.sh)
  librsvg2-bin
  # the page in the app's own views: WebKit's WebDriver, and the media engine's sound output
  webkit2gtk-driver gstreamer1.0-pulseaudio
  # page
  nodejs npm chromium
)

# One query for the whole list: a launch that finds everything in place stays quick.
declare -A installed=()
while read -r name status; do
  [[ $status == installed ]] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${apt_packages[@]}" 2>/dev/null || true)
missing=()
for p in "${apt_packages[@]}"; do
  [[ -n ${installed[$p]:-} ]] || missing+=("$p")
done
# nodejs from another source may provide npm itself
if command -v npm >/dev/null 2>&1; then
  missing=("${missing[@]/npm}")
fi
missing=($(printf '%s\n' "${missing[@]}" | sed '/^$/d'))

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  echo "installing: ${missing[*]}"
  # Several builds may install at once: wait for the package lock instead of failing.
  $sudo_cmd apt-get -o DPkg::Lock::Timeout=900 update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ -f "$top/ui/package.json" ]; then
  cd "$top/ui"
  if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    if [ -f package-lock.json ]; then npm ci --no-audit --no-fund; else npm install --no-audit --no-fund; fi
  fi
fi
