#!/usr/bin/env bash
# Builds both targets and runs every test: natively with AddressSanitizer and
# UBSan, the Windows build under Wine, and each fuzz target for a short while.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

echo "== native (ASan, UBSan)"
cmake --preset native-debug >/dev/null
cmake --build --preset native-debug
ctest --preset native-debug -j 2

echo "== Windows (mingw-w64, under Wine)"
cmake --preset windows >/dev/null
cmake --build --preset windows
source scripts/wine-env.sh
# Window mode's tests need a display: a virtual one for this run.
start_virtual_display
wine_start
ctest --preset windows -j 2

echo "== fuzz targets"
./scripts/fuzz.sh --seconds "${VARNEL_FUZZ_SECONDS:-10}"
echo "all tests passed"
