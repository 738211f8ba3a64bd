#!/usr/bin/env bash
# Builds the two checking builds beside build/ (after the page is built: scripts/build.sh page):
#   build-asan/  the test programs that CTest runs there (the native core, the window's code and
#                their test suites) with AddressSanitizer + UBSan (GCC);
#   build-fuzz/  the fuzz targets of tests/fuzz/ (clang's libFuzzer, with ASan + UBSan).
# Each builds only what its runs need: no benchmarks, end-to-end helpers, package icons or notices.
# scripts/test.sh runs both.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
. scripts/compiler-cache.sh
jobs="${ZELMAR_BUILD_JOBS:-$(nproc)}"
# Optimised at -O1 with line tables only (-g1), as the sanitizers' own guides suggest: a report
# still names the file and line of each frame, the checks find the same faults, and each file
# compiles about a third faster than at -O2 with full debug information, which on a two-core
# machine matters most: these builds compile more than the native build and the package together.
debug_info=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELMAR_SANITIZE=ON \
  -DZELMAR_BUILD_BENCH=OFF "${debug_info[@]}" "${compiler_cache[@]}" >/dev/null
# The test programs: each registers its suites with CTest through <target>_suites_include.cmake
# (cmake/GTestSuites.cmake), which the tree's CTestTestfile.cmake files include. The programs they
# start (the window, the instance probe) are their dependencies.
mapfile -t test_programs < <(find build-asan -name CTestTestfile.cmake -exec \
  sed -n 's|^include(".*/\([^/]*\)_suites_include\.cmake")$|\1|p' {} + | sort -u)
if [ "${#test_programs[@]}" -eq 0 ]; then
  echo "build-checks: build-asan registers no test programs" >&2
  exit 1
fi
cmake --build build-asan -j"$jobs" --target "${test_programs[@]}"
# Every test CTest knows of must now name a built program.
if ctest --test-dir build-asan -N | grep -q '_NOT_BUILT$'; then
  echo "build-checks: build-asan registers tests whose program was not built:" >&2
  ctest --test-dir build-asan -N | grep '_NOT_BUILT$' >&2
  exit 1
fi

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 -DZELMAR_BUILD_FUZZ=ON \
  -DZELMAR_BUILD_SHELL=OFF -DZELMAR_BUILD_TESTS=OFF -DZELMAR_BUILD_BENCH=OFF "${debug_info[@]}" \
  "${compiler_cache[@]}" >/dev/null
cmake --build build-fuzz -j"$jobs" --target zelmar_fuzz_targets
