#!/usr/bin/env bash
# Draws the share preview's background textures and white logo (scripts/share-assets) into
# app/chat/ui/assets, where app/chat/ui/share_assets.qrc ships them. Run it after changing the
# drawing; the output is the same on every run.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck disable=SC2046
g++ -std=c++20 -O2 -fPIC scripts/share-assets/make_share_assets.cpp -o "$work/make_share_assets" \
  $(pkg-config --cflags --libs Qt6Gui)
"$work/make_share_assets" app/chat/ui/assets
