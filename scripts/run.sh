#!/usr/bin/env bash
# Sets up everything on a fresh Debian 12, builds, and launches the application.
#   scripts/run.sh [--stand-in] [app arguments…]
# --stand-in starts the local test stand-in of the cloud service (build/bin/cloud_standin, on a
# loopback port) and points the app at it through ZELMAR_SIDECAR_BASE; its transcripts and
# summaries are canned, and the window says so.
# On a desktop session the app uses the session's display, D-Bus, keyring and sound server. On a
# bare machine (no display, no session bus) it starts what the app needs for itself first: an
# Xvfb display, a D-Bus session with gnome-keyring, and PulseAudio.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh"
"$root/scripts/build.sh"
app="$root/build/bin/zelmar-zevuruvov"
stand_in=""
if [ "${1:-}" = "--stand-in" ]; then
  stand_in=1
  shift
fi

pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: starting Xvfb on :99 for the window." >&2
  Xvfb :99 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  export DISPLAY=:99
  for _ in $(seq 50); do [ -e /tmp/.X11-unix/X99 ] && break; sleep 0.1; done
fi
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  eval "$(dbus-launch --sh-syntax)"
  pids+=("$DBUS_SESSION_BUS_PID")
  eval "$(printf '' | gnome-keyring-daemon --unlock --components=secrets --daemonize)"
  export GNOME_KEYRING_CONTROL
fi
if ! pactl info >/dev/null 2>&1; then
  pulseaudio --start --exit-idle-time=-1 >/dev/null 2>&1 || true
fi
# Chromium refuses to start its sandbox as root; a root launch has to go without it.
if [ "$(id -u)" -eq 0 ]; then
  echo "Running as root: the web engine's sandbox is turned off for this launch." >&2
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi
if [ -n "$stand_in" ]; then
  port_file="$(mktemp)"
  "$root/build/bin/cloud_standin" >"$port_file" &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$port_file" ] && break; sleep 0.1; done
  if [ ! -s "$port_file" ]; then
    echo "The cloud stand-in did not start." >&2
    exit 1
  fi
  export ZELMAR_SIDECAR_BASE="http://127.0.0.1:$(head -n1 "$port_file")"
  rm -f "$port_file"
  echo "Talking to the local cloud stand-in at $ZELMAR_SIDECAR_BASE (canned answers)." >&2
fi
"$app" "$@"
