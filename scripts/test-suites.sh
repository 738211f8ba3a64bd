#!/usr/bin/env bash
# The test suites, one after another; every one runs even when an earlier one failed. Expects the
# services of scripts/with-services.sh and a built tree (scripts/test.sh does both).
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

status=0
ctest --test-dir build --output-on-failure -j"$(nproc)" || status=1
# System-audio capture once more, against PipeWire's pulse server as most desktops now run it.
scripts/with-pipewire.sh ctest --test-dir build --output-on-failure -R '^PulseLoopback' || status=1
if [ -f ui/package.json ]; then
  (cd ui && npx vitest run) || status=1
fi
if [ -x tests/e2e/run.sh ]; then
  tests/e2e/run.sh || status=1
fi
exit $status
