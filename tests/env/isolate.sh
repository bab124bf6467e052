#!/usr/bin/env bash
# Runs one test program in a world of its own: a fresh temporary home and XDG folders, and on request
# a private X display (--x11), D-Bus session (--dbus), unlocked Secret Service keyring (--keyring)
# and PulseAudio daemon with a sine source and a virtual microphone (--pulse). --dbus-bare gives a
# private D-Bus session that can start no service, so that no Secret Service is reachable (a
# window-manager session without a keyring daemon). --wm runs Debian's openbox window manager on the
# display in its default configuration (it holds Alt+Space for its window menu).
#   isolate.sh [--x11] [--wm] [--dbus | --dbus-bare] [--keyring] [--pulse] -- program args...
set -uo pipefail
x11=0 wm=0 dbus=0 bare=0 keyring=0 pulse=0
while [[ $# -gt 0 && $1 != -- ]]; do
  case $1 in
    --x11) x11=1 ;;
    --wm) x11=1; wm=1 ;;
    --dbus) dbus=1 ;;
    --dbus-bare) dbus=1; bare=1 ;;
    --keyring) dbus=1; keyring=1 ;;
    --pulse) pulse=1 ;;
    *) echo "isolate.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
[[ ${1:-} == -- ]] && shift

root=$(mktemp -d /tmp/qv-test.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$root"
}
trap cleanup EXIT

export HOME=$root/home XDG_DATA_HOME=$root/data XDG_STATE_HOME=$root/state XDG_CACHE_HOME=$root/cache
export XDG_CONFIG_HOME=$root/config XDG_RUNTIME_DIR=$root/run QV_TEST_ROOT=$root NO_AT_BRIDGE=1
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS PULSE_SERVER
# Tests talk only to servers on this machine. The programs under test are built with the maker's real
# addresses (the page asks the service for its plans at every start), so every libcurl request for
# another host is sent to a proxy address on 127.0.0.1 where nothing listens: it fails at once, without
# a name lookup or a packet leaving the machine, as an unreachable service does.
export http_proxy=http://127.0.0.1:9 https_proxy=http://127.0.0.1:9 HTTPS_PROXY=http://127.0.0.1:9
export no_proxy=127.0.0.1,localhost,::1 NO_PROXY=127.0.0.1,localhost,::1
unset ALL_PROXY all_proxy

# Waits up to 20 s for a command to succeed.
wait_for() {
  local deadline=$((SECONDS + 20))
  until "$@" >/dev/null 2>&1; do
    if ((SECONDS >= deadline)); then echo "isolate.sh: gave up waiting for: $*" >&2; return 1; fi
    sleep 0.05
  done
}

if ((x11)); then
  exec 3>"$root/display"
  # -noreset: without it the server resets whenever its last client leaves, and a test that connects
  # again at that moment is refused.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset -auth /dev/null >"$root/xvfb.log" 2>&1 &
  pids+=($!)
  exec 3>&-
  wait_for grep -q '[0-9]' "$root/display" || exit 1
  export DISPLAY=":$(head -n1 "$root/display")"
  unset WAYLAND_DISPLAY
fi

if ((wm)); then
  # openbox runs its --startup command once it owns the screen's window-manager selection and has
  # grabbed its key bindings: the marker file is that moment.
  openbox --sm-disable --startup "touch $root/wm-ready" >"$root/openbox.log" 2>&1 &
  pids+=($!)
  wait_for test -e "$root/wm-ready" || { cat "$root/openbox.log" >&2; exit 1; }
fi

if ((pulse)); then
  mkdir -p "$root/pa"
  cat >"$root/pa/default.pa" <<PA
load-module module-native-protocol-unix socket=$root/pa/native auth-anonymous=1
load-module module-null-sink sink_name=vsink rate=48000 channels=1
load-module module-sine-source source_name=sine rate=48000 frequency=440
load-module module-remap-source master=vsink.monitor source_name=vmic
set-default-sink vsink
set-default-source sine
PA
  pulseaudio --daemonize=no --system=false --exit-idle-time=-1 -n -F "$root/pa/default.pa" --use-pid-file=no \
    --disable-shm=yes --realtime=no --high-priority=no --log-target=file:"$root/pa/pa.log" &
  pids+=($!)
  export PULSE_SERVER=unix:$root/pa/native
  wait_for pactl info || exit 1
  # An idle null sink feeds its monitor in large chunks; a quiet low-latency stream keeps it flowing.
  pacat --playback --latency-msec=20 -d vsink --raw --format=s16le --rate=48000 --channels=1 </dev/zero &
  pids+=($!)
fi

if ((dbus)); then
  bus_config=()
  if ((bare)); then
    # A session bus with no <servicedir>: nothing can be activated on it, org.freedesktop.secrets
    # included.
    cat >"$root/bare-bus.conf" <<BUS
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$root/run</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
BUS
    bus_config=(--config-file="$root/bare-bus.conf")
  fi
  dbus-run-session "${bus_config[@]}" -- bash -c '
    if [[ $1 == 1 ]]; then echo -n test | gnome-keyring-daemon --unlock --components=secrets >/dev/null; fi
    shift
    exec "$@"' _ "$keyring" "$@"
  rc=$?
else
  "$@"
  rc=$?
fi
exit $rc
