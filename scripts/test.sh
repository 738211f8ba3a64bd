#!/usr/bin/env bash
# Sets up everything on a fresh Debian 12 and runs the whole test suite: unit and integration
# tests (CTest), the page's own tests, the end-to-end run of the window, the system-audio capture
# tests against PulseAudio and PipeWire, and the native tests again under ASan + UBSan with a
# short run of every fuzz target.
# Every suite runs in private services of its own (scripts/with-services.sh): a private HOME,
# XDG_DATA_HOME, XDG_STATE_HOME and TMPDIR, a D-Bus session with an unlocked keyring, a PulseAudio
# daemon with a null sink and an X server.
#
# The run is a list of steps (scripts/steps.sh): to add one, add a line
#   step NAME COMMAND...
# where it belongs; `begin`/`finish` run steps beside the ones between them. The checking builds
# are built beside the native build and the light suites, at a lower priority; the capture tests,
# which measure sound against the wall clock, and the fuzz targets, which run for a fixed time,
# run once nothing else does.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
. scripts/steps.sh

cores="$(nproc)"
services=scripts/with-services.sh
# A selection that matches nothing is a failure, not a pass.
ctest=(ctest --output-on-failure --no-tests=error)
# The capture tests: on their own, after the rest, so that a busy machine does not make the sound
# server drop audio.
capture='^PulseLoopback'
# Windows side by side for the end-to-end files: each takes most of a core while it works.
e2e_runs=$((cores >= 6 ? 3 : cores >= 2 ? 2 : 1))

must deps scripts/deps.sh
. scripts/node-env.sh  # a Node.js that the page's tools support
must page scripts/build.sh page
must e2e-packages bash -c 'cd tests/e2e && npm ci --no-audit --no-fund'
begin checks-build nice -n 10 scripts/build-checks.sh
must native-build scripts/build.sh native

# The end-to-end files, shared out among runs in private service sets of their own.
rm -rf build/e2e-artifacts
e2e_queue="$(mktemp -d "${TMPDIR:-/tmp}/zelmar-e2e-queue.XXXXXX")"
for file in tests/e2e/tests/*.test.mjs; do : >"$e2e_queue/$(basename "$file")"; done
for i in $(seq "$e2e_runs"); do
  begin "e2e-$i" env ZELMAR_E2E_QUEUE="$e2e_queue" ZELMAR_E2E_SHARD="$i" \
    $services bash tests/e2e/run.sh
done
step ctest $services "${ctest[@]}" --test-dir build -j"$cores" -E "$capture"
step vitest $services bash -c 'cd ui && npx vitest run'
step lint bash -c 'cd ui && npx eslint .'
for i in $(seq "$e2e_runs"); do finish "e2e-$i"; done
# A run that ended early leaves the files it had taken unfinished.
step e2e-all-ran bash -c '! ls "$1" | grep -v "\.done-[0-9]*$"' - "$e2e_queue"
# The .deb of build/, the tree the suites above ran: its contents, the validators, and the
# installed app started to its main screen.
step package scripts/test-package.sh --tree build
# Every window benchmark once at a small size, so that none stops running unnoticed: figures
# printed, nothing asserted (each run.sh starts private services of its own).
step window-bench bash -c 'export ZELMAR_BENCH_SMALL=1; s=0
  for b in "" "page typing" "page history 200" recorder; do bench/shell/run.sh $b || s=1; done; exit $s'
finish checks-build

step capture $services "${ctest[@]}" --test-dir build -R "$capture"
# System-audio capture once more, against PipeWire's pulse server as most desktops now run it.
step capture-pipewire $services scripts/with-pipewire.sh "${ctest[@]}" --test-dir build -R "$capture"
step sanitized-capture $services "${ctest[@]}" --test-dir build-asan -R "$capture"
step sanitized-ctest $services "${ctest[@]}" --test-dir build-asan -j"$cores" -E "$capture"
step fuzz tests/fuzz/run.sh -t 20 -j "$cores"

steps_summary
