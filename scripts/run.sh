#!/usr/bin/env bash
# Sets up everything on a fresh Debian 12, builds, and launches the application.
# On a desktop session the app uses the session's display, D-Bus, keyring and sound server. On a
# bare machine (no display, no session bus) it starts what the app needs for itself first: an
# Xvfb display, a D-Bus session with gnome-keyring, and PulseAudio.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh"
"$root/scripts/build.sh"
app="$root/build/bin/zelmar-zevuruvov"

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
"$app" "$@"
