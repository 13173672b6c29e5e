#!/usr/bin/env bash
# The main job: builds the Windows launcher and shows what it does today, run
# under Wine. Needs no internet.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake --preset windows >/dev/null
cmake --build --preset windows --target varnel
source scripts/wine-env.sh
wine_start
exe=build/windows/Varnel.exe
run() {
  echo "\$ Varnel.exe $*"
  set +e
  wine "$exe" "$@"
  echo "[exit $?]"
  set -e
  echo
}
demo_root="build/demo-root"
rm -rf "$demo_root"
run --version
run --update --after-pid 0 --quiet
run --quiet --root "$demo_root"
run --quiet --root "$demo_root" --rollback
echo "== $demo_root/logs/launcher.log"
cat "$demo_root/logs/launcher.log"
