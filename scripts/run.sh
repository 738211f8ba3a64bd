#!/usr/bin/env bash
# Sets up everything on a fresh Debian 12, builds, and launches the application.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh"
"$root/scripts/build.sh"
app="$root/build/bin/zelmar-zevuruvov"
if [ ! -x "$app" ]; then
  echo "The desktop window is not built yet; the native core and its tests are." >&2
  exit 0
fi
exec "$app" "$@"
