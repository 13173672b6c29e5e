#!/usr/bin/env bash
# Builds the native release and runs the benchmarks, each pair side by side
# in one run: the launcher program against nginx and standard tools
# (install, memory, update, start), the HTTP client against curl, and
# staging against openssl and zlib. Needs about 3 GB free in the temporary
# folder (or the folder given).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake --preset native-release >/dev/null
cmake --build --preset native-release --target install_bench http_bench stage_bench varnel
build/native-release/bench/install_bench "$@"
build/native-release/bench/http_bench "$@"
build/native-release/bench/stage_bench "$@"
