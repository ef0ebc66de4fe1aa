#!/usr/bin/env bash
# Runs every benchmark of a release build and the scripted measurements.
set -euo pipefail
build=$1
cmake --build "$build" --target corvane_bench_all
while IFS= read -r exe; do
  echo "== $(basename "$exe")"
  "$exe" --benchmark_min_time=0.2
done < <(find "$build/bench" -type f -executable -name 'bench_*' 2>/dev/null | sort)
for s in "$(dirname "$0")"/bench-*.sh; do
  [ -e "$s" ] || continue
  echo "== $(basename "$s")"
  bash "$s" "$build"
done
