#!/usr/bin/env bash
# Figures of the desktop window (start-up time, memory, command round trips; with the argument
# "page", typing into a long transcript and opening a long history). Needs the app built
# (scripts/build.sh) and the e2e packages installed; starts its own Xvfb when no display is set.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
(cd "$root/tests/e2e" && { [ -d node_modules ] || npm ci --no-audit --no-fund >/dev/null; })
xvfb_pid=""
if [ -z "${DISPLAY:-}" ]; then
  Xvfb :96 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=:96
  for _ in $(seq 50); do [ -e /tmp/.X11-unix/X96 ] && break; sleep 0.1; done
fi
trap '[ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true' EXIT
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
# "run.sh page" measures the page's heavy views instead (page_bench.mjs); "run.sh recorder [stop|memory]"
# the end of a long recording and the memory while recording (recorder_bench.mjs).
bench="shell_bench.mjs"
if [ "${1:-}" = "page" ]; then bench="page_bench.mjs"; fi
if [ "${1:-}" = "recorder" ]; then bench="recorder_bench.mjs"; fi
ZELMAR_ROOT="$root" node "$root/bench/shell/$bench" "${@:2}"
