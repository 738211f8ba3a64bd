#!/usr/bin/env bash
# Longer fuzzing runs: each target for ten minutes by default (-t SECONDS to change), four side by
# side (-j JOBS), with executions per second, total executions, coverage and findings per target.
#   bench/fuzz/run.sh [-t SECONDS] [-j JOBS] [TARGET...]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
args=(-t 600 -j 4)
exec "$root/tests/fuzz/run.sh" "${args[@]}" "$@"
