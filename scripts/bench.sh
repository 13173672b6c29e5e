#!/usr/bin/env bash
# Builds the native release and runs the benchmarks, each pair side by side
# in one run: the launcher program against nginx and standard tools
# (install, memory, update, start), the HTTP client against curl, staging
# against openssl and zlib, a fresh install over a player's line against
# curl over the same line, and the Windows build's start under Wine beside
# Wine starting a trivial program. Needs about 3 GB free in the temporary
# folder (or the folder given).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake --preset native-release >/dev/null
cmake --build --preset native-release --target install_bench http_bench stage_bench line_bench publish_bench chunk_bench patch_bench many_files_bench wine_start_bench varnel
cmake --preset windows >/dev/null
cmake --build --preset windows --target varnel
build/native-release/bench/install_bench "$@"
build/native-release/bench/http_bench "$@"
build/native-release/bench/stage_bench "$@"
build/native-release/bench/line_bench "$@"
build/native-release/bench/publish_bench "$@"
build/native-release/bench/chunk_bench "$@"
build/native-release/bench/patch_bench "$@"
build/native-release/bench/many_files_bench "$@"

# A console program that only ends, for Wine to start beside the launcher.
trivial=build/native-release/bench/trivial.exe
echo 'int main(void) { return 0; }' | x86_64-w64-mingw32-gcc -O2 -x c - -o "$trivial"
source scripts/wine-env.sh
wine_start
build/native-release/bench/wine_start_bench "$(command -v wine)" build/windows/Varnel.exe "$trivial" "$@"
