#!/usr/bin/env bash
# Sets up everything on a fresh Debian 12 and runs the whole test suite:
# unit and integration tests (CTest), the page's own tests, and the end-to-end run of the window.
# Each run gets a private HOME, XDG_DATA_HOME and TMPDIR, its own D-Bus session with an unlocked
# keyring, its own PulseAudio daemon with a null sink, and its own X server.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

"$root/scripts/deps.sh"
"$root/scripts/build.sh"

run_dir="$(mktemp -d /tmp/zelmar-test-run.XXXXXX)"
export HOME="$run_dir/home" XDG_DATA_HOME="$run_dir/data" TMPDIR="$run_dir/tmp"
export XDG_RUNTIME_DIR="$run_dir/runtime" XDG_CONFIG_HOME="$run_dir/config"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$TMPDIR" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME"
chmod 700 "$XDG_RUNTIME_DIR"

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -n "${DBUS_SESSION_BUS_PID:-}" ] && kill "$DBUS_SESSION_BUS_PID" 2>/dev/null || true
  rm -rf "$run_dir"
}
trap cleanup EXIT

# D-Bus session with gnome-keyring's Secret Service, unlocked with a throw-away password.
eval "$(dbus-launch --sh-syntax)"
export DBUS_SESSION_BUS_ADDRESS DBUS_SESSION_BUS_PID
eval "$(printf 'zelmar-test' | gnome-keyring-daemon --unlock --components=secrets --daemonize)"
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

# X server for the window.
Xvfb :97 -screen 0 1280x1024x24 -nolisten tcp >"$run_dir/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=:97

# Tests that need these services fail instead of skipping when they are missing.
export ZELMAR_TEST_SERVICES=1

status=0
ctest --test-dir build --output-on-failure -j"$(nproc)" || status=1

if [ -f ui/package.json ]; then
  (cd ui && npx vitest run) || status=1
fi
if [ -x tests/e2e/run.sh ]; then
  tests/e2e/run.sh || status=1
fi
exit $status
