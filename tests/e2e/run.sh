#!/usr/bin/env bash
# End-to-end tests in the real window. Starts the cloud stand-in (when it is built) and the
# application with remote debugging on a free loopback port, then runs node's test runner with
# playwright-core against the window's page. Needs an X display (scripts/test.sh provides Xvfb).
# The app gets a private data folder and temporary directory for this run. One screenshot of the
# window is kept per run under build/e2e-artifacts/; tests may restart the app
# (support/launch.mjs), and every test file starts on a freshly loaded page.
# Several runs may share the test files out (scripts/test.sh, each in its own private services):
# with ZELMAR_E2E_QUEUE naming a folder of files named after the test files, each run takes the
# next file no one has taken yet, and its logs carry ZELMAR_E2E_SHARD in their names.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
bin="$root/build/bin"
# The package check runs an installed executable instead, keeping its pictures apart.
app="${ZELMAR_E2E_APP:-$bin/zelmar-zevuruvov}"
artifacts="${ZELMAR_E2E_ARTIFACTS_DIR:-$root/build/e2e-artifacts}"

if [ ! -x "$app" ]; then
  echo "e2e: $app is not built (scripts/build.sh)" >&2
  exit 1
fi
if [ -z "${DISPLAY:-}" ]; then
  echo "e2e: no X display; run through scripts/test.sh or start Xvfb and set DISPLAY" >&2
  exit 1
fi

(cd "$here" && { [ -d node_modules ] && [ node_modules/.package-lock.json -nt package-lock.json ] \
  || npm ci --no-audit --no-fund >/dev/null; })

run_dir="$(mktemp -d "${TMPDIR:-/tmp}/zelmar-e2e.XXXXXX")"
pids=()
cleanup() {
  stop_app
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$run_dir"
}
stop_app() { :; }
trap cleanup EXIT
mkdir -p "$run_dir/data" "$run_dir/tmp" "$artifacts"
# The app's own folder for recordings, in the run's state folder; private, as the app makes it.
recordings="$run_dir/state/com.morvalintex.zelmar-zevuruvov/recordings"
(umask 077 && mkdir -p "$recordings")
shard="${ZELMAR_E2E_SHARD:+-$ZELMAR_E2E_SHARD}"
# The runs sharing the files share the folder too; whoever shares them out clears it.
[ -n "$shard" ] || rm -f "$artifacts"/*

free_port() {
  node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => {
    console.log(s.address().port); s.close(); });'
}

# The cloud stand-in answers the account calls that the app's start-up makes.
if [ -x "$bin/cloud_standin" ]; then
  "$bin/cloud_standin" >"$run_dir/standin.port" 2>"$artifacts/standin$shard.log" &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$run_dir/standin.port" ] && break; sleep 0.1; done
  export ZELMAR_SIDECAR_BASE="http://127.0.0.1:$(head -n1 "$run_dir/standin.port")"
  export ZELMAR_E2E_STANDIN="$ZELMAR_SIDECAR_BASE"
fi

# A recording that an earlier run left behind: start-up keeps it for recovery.
leftover="$recordings/zelmar_zevuruvov_0b6c2f0e-8d1e-4c3a-9d0f-2a7e5b1c9e44.webm"
printf 'left by a crash' >"$leftover"

# What the fake microphone hears: a spoken clip, made afresh for each run.
spoken="$run_dir/spoken.wav"
espeak-ng -s 150 -w "$spoken" "Hello, this is the microphone speaking. One, two, three, four, five."

# Pages the app opens in "the default browser" (checkout, billing portal) are not opened: a
# recording xdg-open, first on the app's PATH, writes each URL as one line for the tests to read.
opened="$run_dir/opened-urls.txt"
mkdir -p "$run_dir/bin"
: >"$opened"
cat >"$run_dir/bin/xdg-open" <<EOF_OPENER
#!/bin/sh
# Stand-in for the desktop's URL opener during an end-to-end run: records, opens nothing.
printf '%s\n' "\$1" >>"$opened"
EOF_OPENER
chmod +x "$run_dir/bin/xdg-open"

# The web engine refuses its sandbox to root; everyone else keeps it.
sandbox_off=""
if [ "$(id -u)" -eq 0 ]; then sandbox_off=1; fi
port="$(free_port)"
# How every start of the app in this run looks; tests restart it through support/launch.mjs.
export ZELMAR_E2E_LAUNCH="$run_dir/launch.json"
node -e '
  const [launch, program, data, state, tmp, port, log, pidFile, sandboxOff, openerDir, spoken] =
    process.argv.slice(1);
  const env = {
    PATH: `${openerDir}:${process.env.PATH}`,
    XDG_DATA_HOME: data,
    XDG_STATE_HOME: state,
    TMPDIR: tmp,
    ZELMAR_REMOTE_DEBUG_PORT: port,
    QTWEBENGINE_CHROMIUM_FLAGS: `--use-fake-device-for-media-stream --use-file-for-fake-audio-capture=${spoken}`,
  };
  if (sandboxOff) env.QTWEBENGINE_DISABLE_SANDBOX = "1";
  require("fs").writeFileSync(launch, JSON.stringify({ program, env, port: Number(port), log, pidFile }));
' "$ZELMAR_E2E_LAUNCH" "$app" "$run_dir/data" "$run_dir/state" "$run_dir/tmp" "$port" "$artifacts/app$shard.log" \
  "$run_dir/app.pid" "$sandbox_off" "$run_dir/bin" "$spoken"
(cd "$here" && node support/launch.mjs start)
stop_app() { (cd "$here" && node support/launch.mjs stop) || true; }

export ZELMAR_E2E_CDP="http://127.0.0.1:$port"
# The app's folder for recordings, which the tests look into and plant left-overs in.
export ZELMAR_E2E_TMPDIR="$recordings"
# The temporary directory the app is started with, which has no say in where recordings go.
export ZELMAR_E2E_SYSTEM_TMPDIR="$run_dir/tmp"
export ZELMAR_E2E_DATA="$run_dir/data"
export ZELMAR_E2E_LEFTOVER="$leftover"
export ZELMAR_E2E_OPENED="$opened"
export ZELMAR_E2E_ARTIFACTS="$artifacts"
export ZELMAR_E2E_ROOT="$root"
cd "$here"
if [ -n "${ZELMAR_E2E_QUEUE:-}" ]; then
  # Taking a file is renaming its entry away: of several runs, exactly one succeeds.
  status=0
  for entry in "$ZELMAR_E2E_QUEUE"/*.test.mjs; do
    taken="$entry.taken$shard"
    mv "$entry" "$taken" 2>/dev/null || continue
    node --test --test-concurrency=1 "tests/$(basename "$entry")" || status=1
    mv "$taken" "$entry.done$shard"
  done
  exit $status
fi
# Test files given as arguments run alone (tests/e2e/run.sh tests/settings.test.mjs).
if [ "$#" -gt 0 ]; then files=("$@"); else files=(tests/*.test.mjs); fi
node --test --test-concurrency=1 "${files[@]}"
