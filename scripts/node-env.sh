# Sourced by the scripts that run the page's tools (npm ci, Vite, Vitest, the end-to-end runner):
# makes `node` on PATH one that those tools support. Vite 7 needs Node.js ^20.19 or >= 22.12,
# while Debian 12's own nodejs is 18.19, on which the page builds with a warning but its tests
# fail (no global Web Crypto). When the machine's node is missing or older, a pinned Node.js from
# the npm registry's `node` package is installed once under .tools/node and put first on PATH.
zelmar_node_version=22.23.3
zelmar_node_prefix="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/.tools/node"

zelmar_node_supported() {
  "$1" -e '
    const [major, minor] = process.versions.node.split(".").map(Number);
    process.exit((major === 20 && minor >= 19) || (major === 22 && minor >= 12) || major > 22 ? 0 : 1);
  ' 2>/dev/null
}

if ! command -v node >/dev/null 2>&1 || ! zelmar_node_supported node; then
  if ! zelmar_node_supported "$zelmar_node_prefix/node_modules/.bin/node"; then
    echo "Node.js $(node --version 2>/dev/null || echo "(none)") is too old for the page's tools;" \
      "installing Node.js $zelmar_node_version under $zelmar_node_prefix" >&2
    npm install --prefix "$zelmar_node_prefix" --no-audit --no-fund --loglevel=error \
      "node@$zelmar_node_version" >&2
    if ! zelmar_node_supported "$zelmar_node_prefix/node_modules/.bin/node"; then
      echo "The Node.js installed under $zelmar_node_prefix does not run" >&2
      return 1 2>/dev/null || exit 1
    fi
  fi
  export PATH="$zelmar_node_prefix/node_modules/.bin:$PATH"
fi
