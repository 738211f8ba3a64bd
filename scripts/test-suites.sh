#!/usr/bin/env bash
# The test suites, one after another; every one runs even when an earlier one failed. Expects the
# services of scripts/with-services.sh and a built tree (scripts/test.sh does both).
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

. scripts/node-env.sh  # a Node.js that the page's tools support
status=0
# The capture tests measure sound against the wall clock: they run on their own, after the rest,
# so that a machine busy with the parallel tests does not make the sound server drop audio.
serial='^PulseLoopback'
ctest --test-dir build --output-on-failure -j"$(nproc)" -E "$serial" || status=1
ctest --test-dir build --output-on-failure -R "$serial" || status=1
# System-audio capture once more, against PipeWire's pulse server as most desktops now run it.
scripts/with-pipewire.sh ctest --test-dir build --output-on-failure -R '^PulseLoopback' || status=1
if [ -f ui/package.json ]; then
  (cd ui && npx vitest run) || status=1
fi
if [ -x tests/e2e/run.sh ]; then
  tests/e2e/run.sh || status=1
fi
scripts/test-package.sh || status=1  # the .deb: contents, validators, installed app started
# The native suites again under ASan + UBSan, and every fuzz target for a short time on its
# corpus; both builds come from scripts/build-checks.sh (scripts/test.sh runs it).
if [ -d build-asan ]; then
  ctest --test-dir build-asan --output-on-failure -j"$(nproc)" -E "$serial" || status=1
  ctest --test-dir build-asan --output-on-failure -R "$serial" || status=1
else
  echo "build-asan/ is not built (scripts/build-checks.sh): sanitized run skipped" >&2
fi
if [ -d build-fuzz/fuzz ]; then
  tests/fuzz/run.sh -t 20 -j 4 || status=1
else
  echo "build-fuzz/ is not built (scripts/build-checks.sh): fuzz run skipped" >&2
fi
exit $status
