#!/usr/bin/env bash
# Builds the Debian package of the app and prints its path. The package is made with CPack from
# its own build tree (build-package/, installed under /usr, without tests and benchmarks); the
# page is built first, as for every native build.
#   scripts/package.sh            # JOBS=4 scripts/package.sh to use fewer cores
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
jobs="${JOBS:-$(nproc)}"
. scripts/node-env.sh

(cd ui && { [ -d node_modules ] && [ node_modules/.package-lock.json -nt package-lock.json ] || npm ci --no-audit --no-fund; } && npm run build) >&2

cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DZELMAR_BUILD_TESTS=OFF -DZELMAR_BUILD_BENCH=OFF >&2
cmake --build build-package -j"$jobs" >&2

out="$root/build-package/deb"
rm -rf "$out"
(cd build-package && cpack -G DEB -B "$out") >&2
debs=("$out"/*.deb)
if [ "${#debs[@]}" -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "package: expected one .deb in $out, found: ${debs[*]}" >&2
  exit 1
fi
echo "${debs[0]}"
