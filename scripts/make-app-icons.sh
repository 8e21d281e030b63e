#!/usr/bin/env bash
# Renders the application's PNG icons from its scalable icon (scripts/app-icons) into
# packaging/linux/icons/hicolor, where the installation takes them from. Run it after changing the
# scalable icon; the output is the same on every run.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck disable=SC2046
g++ -std=c++20 -O2 -fPIC scripts/app-icons/render_app_icons.cpp -o "$work/render_app_icons" \
  $(pkg-config --cflags --libs Qt6Gui Qt6Svg)
"$work/render_app_icons" packaging/linux/icons/hicolor
