#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time each.
# Usage: run-fuzz.sh <build-dir> <seconds-per-target>
set -euo pipefail
build=$1
seconds=${2:-20}
src=$(cd "$(dirname "$0")/.." && pwd)
found=0
while IFS= read -r exe; do
  found=1
  name=$(basename "$exe")
  corpus_src=$(find "$src/fuzz" -type d -name "corpus_${name#fuzz_}" | head -n 1)
  work="$build/fuzz-corpus/$name"
  mkdir -p "$work"
  [ -n "$corpus_src" ] && cp -n "$corpus_src"/* "$work"/ 2>/dev/null || true
  echo "fuzz: $name for ${seconds}s"
  ASAN_OPTIONS=detect_leaks=0 "$exe" -max_total_time="$seconds" -print_final_stats=0 "$work" >"$build/$name.log" 2>&1 || {
    echo "fuzz: $name failed; see $build/$name.log"; tail -n 40 "$build/$name.log"; exit 1; }
done < <(find "$build/fuzz" -type f -executable -name 'fuzz_*' 2>/dev/null | sort)
[ "$found" = 1 ] || echo "fuzz: no targets built"
