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
# The context figures with WebKit's own policy use the comparison build of the client.
if [ -z "${CORVANE_BENCH_DEFAULT_POLICY_CLIENT:-}" ] && [ -x "$build/bench/startup/corvane_default_policy" ]; then
  export CORVANE_BENCH_DEFAULT_POLICY_CLIENT="$build/bench/startup/corvane_default_policy"
fi
PYTHONPATH="$root/tests/support" "$root/scripts/with-private-desktop" \
  /usr/bin/python3 "$root/bench/e2e/desktop_figures.py" "$build"
