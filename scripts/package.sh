#!/usr/bin/env bash
# Builds the Debian package of the app and prints its path. The package is made with CPack from
# its own build tree (build-package/, installed under /usr, without tests and benchmarks); the
# page is built first, as for every native build.
#   scripts/package.sh               # JOBS=4 scripts/package.sh to use fewer cores
#   scripts/package.sh --tree build  # packs an existing build tree of the same sources instead
# The second form is the test run's (scripts/test-package.sh): it packs the very executable that
# the run's suites have just tested, and compiles nothing a second time. The tree's tests and
# benchmarks install nothing; the package's files are the same either way.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
jobs="${JOBS:-$(nproc)}"
tree=
if [ "${1:-}" = --tree ] && [ -n "${2:-}" ]; then
  tree="$2"
elif [ $# -ne 0 ]; then
  echo "usage: scripts/package.sh [--tree BUILD_DIR]" >&2
  exit 2
fi

if [ -z "$tree" ]; then
  . scripts/node-env.sh
  (cd ui && { [ -d node_modules ] && [ node_modules/.package-lock.json -nt package-lock.json ] || npm ci --no-audit --no-fund; } && npm run build) >&2
  tree=build-package
  cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DZELMAR_BUILD_TESTS=OFF -DZELMAR_BUILD_BENCH=OFF >&2
elif [ ! -f "$tree/CPackConfig.cmake" ]; then
  echo "package: $tree is not a configured build tree of the app" >&2
  exit 1
fi
# Up to date with the sources (for a tree built before, nothing to do).
cmake --build "$tree" -j"$jobs" >&2

out="$root/$tree/deb"
rm -rf "$out"
# Installed under /usr whatever prefix the tree was configured with: the desktop entry's Exec line
# is written at install time from this prefix.
(cd "$tree" && cpack -G DEB -B "$out" -D CPACK_PACKAGING_INSTALL_PREFIX=/usr \
  -D CPACK_INSTALL_PREFIX=/usr) >&2
debs=("$out"/*.deb)
if [ "${#debs[@]}" -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "package: expected one .deb in $out, found: ${debs[*]}" >&2
  exit 1
fi
echo "${debs[0]}"
