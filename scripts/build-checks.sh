#!/usr/bin/env bash
# Builds the two checking builds beside build/ (after scripts/build.sh, which builds the page):
#   build-asan/  the native core and its test suites with AddressSanitizer + UBSan (GCC);
#   build-fuzz/  the fuzz targets of tests/fuzz/ (clang's libFuzzer, with ASan + UBSan).
# scripts/test-suites.sh runs both when they exist.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
jobs="${ZELMAR_BUILD_JOBS:-$(nproc)}"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELMAR_SANITIZE=ON \
  -DZELMAR_BUILD_SHELL=OFF -DZELMAR_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 -DZELMAR_BUILD_FUZZ=ON \
  -DZELMAR_BUILD_SHELL=OFF -DZELMAR_BUILD_TESTS=OFF -DZELMAR_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j"$jobs"
