#!/usr/bin/env bash
# Figures of the desktop window (start-up time, memory, command round trips; with the argument
# "page", typing into a long transcript and opening a long history). Needs the app built
# (scripts/build.sh) and the e2e packages installed. Runs inside the test services (a private home,
# display, session bus with a keyring and sound server), so the app starts as on a desktop: with no
# session bus its keyring lookups alone add about 100 ms to the start.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
if [ -z "${ZELMAR_TEST_SERVICES:-}" ]; then exec "$root/scripts/with-services.sh" "$0" "$@"; fi
(cd "$root/tests/e2e" && { [ -d node_modules ] || npm ci --no-audit --no-fund >/dev/null; })
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
# "run.sh page [typing|history [entries]]" measures the page's heavy views instead (page_bench.mjs;
# "run.sh page history 200" over a history of 200 entries instead of 10,000); "run.sh recorder [stop|memory]"
# the end of a long recording and the memory while recording (recorder_bench.mjs); "run.sh summary
# [entries]" Summarize to "Summary ready" over 10,000 saved sessions and over a short history
# (summary_bench.mjs).
bench="shell_bench.mjs"
if [ "${1:-}" = "page" ]; then bench="page_bench.mjs"; fi
if [ "${1:-}" = "recorder" ]; then bench="recorder_bench.mjs"; fi
if [ "${1:-}" = "summary" ]; then bench="summary_bench.mjs"; fi
ZELMAR_ROOT="$root" node "$root/bench/shell/$bench" "${@:2}"
