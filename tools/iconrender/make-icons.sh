#!/usr/bin/env bash
# Regenerates the icon files in icons/ from the logo's geometry.
# Usage: tools/iconrender/make-icons.sh BUILD_DIR   (after building corvane_iconrender)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:?build directory}
render="$build/tools/iconrender/corvane_iconrender"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

png() {  # size file
  "$render" "$1" "$work/$1.rgba"
  convert -size "$1x$1" -depth 8 "rgba:$work/$1.rgba" -strip "PNG32:$2"
}

mkdir -p icons
png 32 icons/32x32.png
png 128 icons/128x128.png
png 256 icons/128x128@2x.png
for size in 16 24 48 64; do png "$size" "$work/$size.png"; done
png 32 "$work/32.png"
png 256 "$work/256.png"
convert "$work/16.png" "$work/24.png" "$work/32.png" "$work/48.png" "$work/64.png" "$work/256.png" icons/icon.ico
