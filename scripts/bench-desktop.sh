#!/usr/bin/env bash
# Figures of the whole program, measured side by side in one run: the compressed sizes
# of the embedded page assets, then start-up, memory and idle CPU against a bare
# WebKitGTK window on a private desktop.
set -euo pipefail
build=$1
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ -x "$build/bench/e2e/corvane_asset_sizes" ]; then
  echo "-- embedded assets (bytes)"
  "$build/bench/e2e/corvane_asset_sizes"
fi
echo "-- desktop figures"
PYTHONPATH="$root/tests/support" "$root/scripts/with-private-desktop" \
  /usr/bin/python3 "$root/bench/e2e/desktop_figures.py" "$build"
