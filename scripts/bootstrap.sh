#!/usr/bin/env bash
# Installs everything the build, the app and the tests need on Debian 12.
# Idempotent: packages already present are skipped, npm only runs when the
# lock file changed since the last install.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libgstreamer1.0-dev
  libasio-dev nlohmann-json3-dev libbrotli-dev brotli
  libavcodec-dev libavformat-dev libavutil-dev libswresample-dev libswscale-dev libyuv-dev
  libcurl4-openssl-dev libgtest-dev
  xvfb xauth x11-utils imagemagick webkit2gtk-driver chromium ffmpeg
  espeak-ng flite fonts-dejavu-core jq
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-plugins-ugly gstreamer1.0-libav
  nodejs npm
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  # nodejs/npm may come from elsewhere (a newer Node on PATH is fine).
  if [[ $p == nodejs || $p == npm ]]; then
    command -v "${p/nodejs/node}" >/dev/null 2>&1 && continue
  fi
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "bootstrap: installing ${missing[*]}"
  SUDO=""; [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

cd "$ROOT/ui"
stamp="node_modules/.storyreel-lock"
if [[ ! -f $stamp ]] || ! cmp -s package-lock.json "$stamp"; then
  echo "bootstrap: installing the page's npm packages"
  npm ci --no-audit --no-fund
  cp package-lock.json "$stamp"
fi
