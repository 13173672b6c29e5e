#!/usr/bin/env bash
# Redraws the README's pictures of the plate, one per state, with the Windows
# build under Wine (the Linux build leaves the texts out): docs/plate/*.png.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset windows >/dev/null
cmake --build --preset windows --target varnel
source scripts/wine-env.sh
wine_start
work=$(mktemp -d)
trap 'rm -rf "$work"; wineserver -k 2>/dev/null || true' EXIT
mkdir -p docs/plate
for state in installing updating checking starting rolled-back offline; do
  wine build/windows/Varnel.exe --plate-shot "Z:$work/$state.bmp" --plate-state "$state"
  python3 scripts/bmp_to_png.py "$work/$state.bmp" "docs/plate/$state.png"
done
ls -l docs/plate
