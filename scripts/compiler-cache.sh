# Sourced by the build scripts: compiles through ccache when it is installed and no launcher is
# chosen already, so a second build of the same sources (another checkout, the next run) mostly
# reuses the first one's objects. Paths under the checkout are hashed relative to it, so a fresh
# clone in another folder hits too.
compiler_cache=()
if command -v ccache >/dev/null 2>&1 && [ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ]; then
  compiler_cache=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
  # The build uses no precompiled headers: tried for the test executables (GoogleTest, and the
  # toolkit's headers for the window's tests), they took a tenth to a third off a test file
  # compiled alone, yet a whole cold build of the tests was no faster (-j2: 679 s without, 695 s
  # with, side by side; the same with a cold cache; a warm cache hit fully either way), likely as
  # with debug information the header is 100-300 MB and loading it costs each file much of what
  # parsing saved, and the header itself is built before any test file. The sloppiness they would
  # need stays, harmless without them.
  export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
fi
