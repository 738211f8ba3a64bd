#!/usr/bin/env bash
# Builds the two checking builds beside build/ (after the page is built: scripts/build.sh page):
#   build-asan/  the native core, the window's code and their test suites with AddressSanitizer +
#                UBSan (GCC);
#   build-fuzz/  the fuzz targets of tests/fuzz/ (clang's libFuzzer, with ASan + UBSan).
# scripts/test.sh runs both.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
. scripts/compiler-cache.sh
jobs="${ZELMAR_BUILD_JOBS:-$(nproc)}"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELMAR_SANITIZE=ON \
  -DZELMAR_BUILD_BENCH=OFF "${compiler_cache[@]}" >/dev/null
cmake --build build-asan -j"$jobs"

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 -DZELMAR_BUILD_FUZZ=ON \
  -DZELMAR_BUILD_SHELL=OFF -DZELMAR_BUILD_TESTS=OFF -DZELMAR_BUILD_BENCH=OFF \
  "${compiler_cache[@]}" >/dev/null
cmake --build build-fuzz -j"$jobs"
