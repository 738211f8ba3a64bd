#!/usr/bin/env bash
# Installs the Debian packages the build, the app and the tests need (idempotent).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libfmt-dev libsimdjson-dev libcurl4-openssl-dev libbrotli-dev brotli
  libsecret-1-dev libpulse-dev libcpp-httplib-dev libssl-dev
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev qt6-webengine-dev-tools libgl-dev
  ffmpeg
  xvfb xauth xdotool x11-utils dbus dbus-x11 gnome-keyring libsecret-tools
  pulseaudio pulseaudio-utils sox
  espeak-ng xdotool
  pipewire pipewire-pulse wireplumber
  fonts-dejavu-core
  # The page's first font, which the package recommends: the window is laid out as users see it.
  fonts-inter
  # The Debian package: `file` and dpkg-shlibdeps (dpkg-dev), with which CPack finds the
  # executable's library packages; the validators of the desktop entry and the AppStream
  # metadata, xprop for the installed window's class and icon, and Debian's package checker.
  file dpkg-dev desktop-file-utils appstream x11-utils lintian
  # Compiler cache for the builds, used when present (scripts/compiler-cache.sh).
  ccache
  # The fuzz targets: clang with its libFuzzer and sanitizer runtimes.
  clang-16 libclang-rt-16-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The page is built with the machine's Node.js; fall back to Debian's only where none exists.
if ! command -v node >/dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive ${SUDO:-} apt-get install -y -qq --no-install-recommends nodejs npm
fi
# Debian's is older than the page's tools support: a newer one then goes under .tools/node.
. "$(dirname "$0")/node-env.sh"
