#!/usr/bin/env bash
# Runs one command against PipeWire's PulseAudio server instead of PulseAudio: starts pipewire,
# wireplumber and pipewire-pulse privately (their own runtime, state and config directories),
# with a null sink as the default output, and removes them afterwards. Meant to run inside
# scripts/with-services.sh, whose D-Bus session wireplumber needs; starts a session of its own
# when there is none.
#   scripts/with-services.sh scripts/with-pipewire.sh ctest --test-dir build -R '^PulseLoopback'
set -euo pipefail
if [ "$#" -eq 0 ]; then
  echo "usage: $0 COMMAND [ARG...]" >&2
  exit 2
fi

run_dir="$(mktemp -d "${TMPDIR:-/tmp}/zelmar-pipewire.XXXXXX")"
# A runtime directory of its own, so pipewire-pulse does not meet a PulseAudio socket there.
export XDG_RUNTIME_DIR="$run_dir/runtime" XDG_STATE_HOME="$run_dir/state"
export XDG_CONFIG_HOME="$run_dir/config"
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_STATE_HOME" "$XDG_CONFIG_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
unset PULSE_SERVER PIPEWIRE_REMOTE

pids=()
own_bus=""
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  [ -n "$own_bus" ] && kill "$own_bus" 2>/dev/null || true
  rm -rf "$run_dir"
}
trap cleanup EXIT

fail() {
  echo "$1" >&2
  for log in "$run_dir"/*.log; do
    echo "--- $(basename "$log")" >&2
    tail -n 20 "$log" >&2
  done
  exit 1
}

# Runs the given command every 50 ms until it succeeds, for up to ten seconds.
until_ready() {
  for _ in $(seq 200); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  return 1
}

if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  bus="$(dbus-launch --sh-syntax)" && eval "$bus" && [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] ||
    fail "dbus-launch did not start a D-Bus session"
  export DBUS_SESSION_BUS_ADDRESS
  own_bus="$DBUS_SESSION_BUS_PID"
fi

pipewire >"$run_dir/pipewire.log" 2>&1 &
pids+=($!)
until_ready test -S "$XDG_RUNTIME_DIR/pipewire-0" || fail "pipewire did not start:"
wireplumber >"$run_dir/wireplumber.log" 2>&1 &
pids+=($!)
pipewire-pulse >"$run_dir/pipewire-pulse.log" 2>&1 &
pids+=($!)
export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
until_ready pactl info || fail "pipewire-pulse did not answer:"
pactl info | grep -q "on PipeWire" || fail "the pulse server at $PULSE_SERVER is not PipeWire's:"

pactl load-module module-null-sink sink_name=zelmar_null rate=48000 channels=2 >/dev/null ||
  fail "pipewire-pulse refused the null sink:"
# The default output lives in wireplumber's metadata: until wireplumber is up, setting it is
# refused ("Not supported"), and once set, wireplumber applies it a moment later.
make_default() {
  pactl set-default-sink zelmar_null && [ "$(pactl get-default-sink)" = zelmar_null ]
}
until_ready make_default || fail "wireplumber did not make zelmar_null the default output:"

status=0
"$@" || status=$?
exit $status
