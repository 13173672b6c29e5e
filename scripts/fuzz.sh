#!/usr/bin/env bash
# Builds every fuzz target (clang, libFuzzer) and runs each for SECONDS (default 10).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-10}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
mkdir -p build/fuzz/corpus
for target in build/fuzz/fuzz/*_fuzz; do
  name=$(basename "$target")
  mkdir -p "build/fuzz/corpus/$name"
  echo "-- $name (${seconds} s)"
  "$target" -max_total_time="$seconds" -print_final_stats=0 "build/fuzz/corpus/$name" 2>&1 | tail -n 1
done
