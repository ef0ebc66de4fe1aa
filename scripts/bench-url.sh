#!/usr/bin/env bash
# The URL parser's time against Node's built-in WHATWG URL parser, as ratios.
set -euo pipefail
build=$1
root="$(cd "$(dirname "$0")/.." && pwd)"
/usr/bin/python3 "$root/bench/url/url_ratio.py" "$build"
