#!/usr/bin/env bash
# Runs one command with the private services that the tests need, and removes them afterwards:
# a private HOME, XDG_DATA_HOME, XDG_STATE_HOME (where the app keeps its recordings),
# XDG_CONFIG_HOME, XDG_RUNTIME_DIR and TMPDIR; a D-Bus session with
# an unlocked gnome-keyring; a PulseAudio daemon whose default output is a null sink; and an Xvfb
# display on a free display number. Several runs may go on side by side.
#   scripts/with-services.sh ctest --test-dir build
set -euo pipefail
if [ "$#" -eq 0 ]; then
  echo "usage: $0 COMMAND [ARG...]" >&2
  exit 2
fi

run_dir="$(mktemp -d /tmp/zelmar-test-run.XXXXXX)"
export HOME="$run_dir/home" XDG_DATA_HOME="$run_dir/data" TMPDIR="$run_dir/tmp"
export XDG_STATE_HOME="$run_dir/state"
export XDG_RUNTIME_DIR="$run_dir/runtime" XDG_CONFIG_HOME="$run_dir/config"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$TMPDIR" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
# Nothing of the calling desktop leaks in: the run's own bus, sound server and display only.
unset DBUS_SESSION_BUS_ADDRESS PULSE_SERVER WAYLAND_DISPLAY GNOME_KEYRING_CONTROL

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -n "${DBUS_SESSION_BUS_PID:-}" ] && kill "$DBUS_SESSION_BUS_PID" 2>/dev/null || true
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$run_dir"
}
trap cleanup EXIT

# D-Bus session with gnome-keyring's Secret Service, unlocked with a throw-away password. The
# tests of the keyring fail without them, so the run stops here instead.
if ! bus="$(dbus-launch --sh-syntax)" || ! eval "$bus" || [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  echo "dbus-launch did not start a D-Bus session" >&2
  exit 1
fi
export DBUS_SESSION_BUS_ADDRESS DBUS_SESSION_BUS_PID
if ! keyring="$(printf 'zelmar-test' | gnome-keyring-daemon --unlock --components=secrets --daemonize)" ||
  ! eval "$keyring"; then
  echo "gnome-keyring-daemon did not start" >&2
  exit 1
fi
export GNOME_KEYRING_CONTROL

# PulseAudio with a null sink as the default output; its monitor is what loopback capture reads.
pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n \
  --load="module-native-protocol-unix" \
  --load="module-null-sink sink_name=zelmar_null rate=48000 channels=2" \
  --load="module-always-sink" >"$run_dir/pulse.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
if ! pactl set-default-sink zelmar_null; then
  echo "PulseAudio did not come up with the zelmar_null sink:" >&2
  cat "$run_dir/pulse.log" >&2
  exit 1
fi

# X server for the window, on the first free display number (it writes the number to fd 3). Two
# runs that start at the same instant can pick the same number, and the one that loses ends at
# once saying the server is already running: that one tries again.
for attempt in 1 2 3 4 5; do
  : >"$run_dir/display"
  exec 3>"$run_dir/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$run_dir/xvfb.log" 2>&1 &
  xvfb_pid=$!
  pids+=($xvfb_pid)
  exec 3>&-
  # A machine loaded with other builds and tests can take many seconds to start it: wait up to
  # 30 s, or until it has ended.
  for _ in $(seq 600); do
    [ -s "$run_dir/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.05
  done
  [ -s "$run_dir/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null && break
  grep -q "already running" "$run_dir/xvfb.log" || break
  [ "$attempt" -lt 5 ] || break
  # That one has ended: its number may soon be another process's, which the clean-up must not
  # stop.
  unset 'pids[-1]'
  sleep "0.$((RANDOM % 5 + 1))"
done
if [ ! -s "$run_dir/display" ]; then
  if kill -0 "$xvfb_pid" 2>/dev/null; then
    echo "Xvfb did not start: no display number after 30 s (still running as process $xvfb_pid)" >&2
  else
    xvfb_status=0
    wait "$xvfb_pid" || xvfb_status=$?
    echo "Xvfb did not start: it exited with status $xvfb_status" >&2
  fi
  if [ -s "$run_dir/xvfb.log" ]; then
    echo "Its log ($run_dir/xvfb.log):" >&2
    cat "$run_dir/xvfb.log" >&2
  else
    echo "Its log ($run_dir/xvfb.log) is empty." >&2
  fi
  exit 1
fi
export DISPLAY=":$(head -n1 "$run_dir/display")"

# Tests that need these services fail instead of skipping when they are missing.
export ZELMAR_TEST_SERVICES=1

status=0
"$@" || status=$?
exit $status
