#!/usr/bin/env bash
# Sets up everything on a fresh Debian 12 and runs the whole test suite:
# unit and integration tests (CTest), the page's own tests, the end-to-end run of the window, and
# the native tests again under ASan + UBSan with a short run of every fuzz target.
# Each run gets a private HOME, XDG_DATA_HOME and TMPDIR, its own D-Bus session with an unlocked
# keyring, its own PulseAudio daemon with a null sink, and its own X server
# (scripts/with-services.sh).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

"$root/scripts/deps.sh"
"$root/scripts/build.sh"
# The sanitized build of the native tests and the fuzz targets.
"$root/scripts/build-checks.sh"

exec "$root/scripts/with-services.sh" "$root/scripts/test-suites.sh"
