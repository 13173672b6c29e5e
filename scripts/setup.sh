#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, test and demo the launcher.
set -euo pipefail
packages=(
  cmake ninja-build g++ clang-16 libclang-rt-16-dev
  googletest libssl-dev zlib1g-dev nlohmann-json3-dev
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev lld
  wine wine64 xvfb
  python3 nginx openssl curl pigz rsync xdelta3
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
