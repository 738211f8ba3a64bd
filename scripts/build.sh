#!/usr/bin/env bash
# Configures and builds everything into build/ (the page first, when it exists).
#   scripts/build.sh [page|native]   only the page, or only the native build (page built before)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
. scripts/compiler-cache.sh
what="${1:-all}"

if [ "$what" != native ] && [ -f ui/package.json ]; then
  . scripts/node-env.sh
  (cd ui && { [ -d node_modules ] && [ node_modules/.package-lock.json -nt package-lock.json ] || npm ci --no-audit --no-fund; } && npm run build)
fi

if [ "$what" != page ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${compiler_cache[@]}" >/dev/null
  cmake --build build -j"${ZELMAR_BUILD_JOBS:-$(nproc)}"
fi
