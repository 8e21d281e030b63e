#!/usr/bin/env bash
# Installs what building and testing Vorel needs on a Debian 12 machine. Safe to run again:
# it only installs what is missing.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

APT_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config lld
  nlohmann-json3-dev
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-image-formats-plugins libqt6svgwidgets6
  # Qt's own texts (file dialogs, standard buttons) in Chinese.
  qt6-translations-l10n
  qcoro-qt6-dev
  libsqlite3-dev sqlite3
  qtkeychain-qt6-dev
  qt6-webengine-dev qt6-webengine-dev-tools qt6-webchannel-dev
  qt6-multimedia-dev
  libssl-dev libzip-dev zlib1g-dev
  libcmark-gfm-dev libcmark-gfm-extensions-dev
  libgumbo-dev libpcre2-dev node-turndown
  libqrencode-dev libzxing-dev zxing-cpp-tools libexif-dev libpng-tools
  libpng-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  ffmpeg
  fonts-wqy-microhei fonts-noto-color-emoji fonts-lxgw-wenkai fonts-dejavu-core
  xvfb xauth python3-jieba python3-cryptography python3-diff-match-patch dbus dbus-x11
  7zip libarchive-tools
  # The installation's checks (the menu entry, the software centres' metainfo) and the Debian
  # package (dpkg-shlibdeps; CPack tells binaries apart with file).
  desktop-file-utils appstream dpkg-dev file
  # Speech fixtures for the voice tests: spoken words, silence and noise, MP3 encoding.
  espeak-ng sox libsox-fmt-mp3 lame
  nodejs npm
  libgl1-mesa-dev libxkbcommon-dev
  # EasyList for the ad blocker's tests and benchmark (the copy uBlock Origin ships).
  webext-ublock-origin-firefox
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    # nodejs/npm may come from another source; a working binary is enough.
    if { [ "$p" = nodejs ] && command -v node >/dev/null; } || { [ "$p" = npm ] && command -v npm >/dev/null; }; then
      continue
    fi
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "bootstrap: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm packages are data, native libraries and the MCP servers the tests talk to: no install
# scripts run.
tp="$here/third_party"
# A checkout whose node_modules links to another checkout's leaves it alone: npm would empty the
# folder behind the link and fill it with this checkout's set.
if [ -L "$tp/node_modules" ]; then
  echo "bootstrap: third_party/node_modules is a link; npm packages left as they are"
elif [ -f "$tp/package-lock.json" ]; then
  stamp="$tp/node_modules/.vorel-lock-stamp"
  if [ ! -f "$stamp" ] || ! cmp -s "$tp/package-lock.json" "$stamp"; then
    (cd "$tp" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
    cp "$tp/package-lock.json" "$stamp"
  fi
fi
