#!/usr/bin/env bash
# The main job: builds the Windows launcher and its tools and shows what they
# do today, run under Wine, with a website of its own on this PC (nginx on
# 127.0.0.1). Needs no internet.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake --preset windows >/dev/null
cmake --build --preset windows --target varnel publish sitecheck fakegame
source scripts/wine-env.sh
wine_start
exe=build/windows/Varnel.exe
show() {
  echo "\$ $*"
  set +e
  wine "$@"
  echo "[exit $?]"
  set -e
  echo
}
run() { show "$exe" "$@"; }

demo_root="build/demo-root"
rm -rf "$demo_root"
run --version
run --update --after-pid 0 --quiet
run --quiet --root "$demo_root"
run --quiet --root "$demo_root" --rollback
echo "== $demo_root/logs/launcher.log"
cat "$demo_root/logs/launcher.log"
echo
run --plate-shot build/demo-plate.bmp --plate-state installing
ls -l build/demo-plate.bmp
echo

# The website: a stand-in build of the game, published as the maker would,
# served by nginx on this PC and checked as the launcher sees it.
demo=$(pwd)/build/demo-site
rm -rf "$demo"
mkdir -p "$demo/build/bin" "$demo/build/data" "$demo/site" "$demo/nginx/logs"
cp build/windows/tools/fakegame/fakegame.exe "$demo/build/bin/Varnel.exe"
head -c 300000 /dev/urandom >"$demo/build/data/level1.pak"
echo "the first level" >"$demo/build/data/readme.txt"
show build/windows/tools/publish/publish.exe "$demo/build" "$demo/site" --version 1.0.15 \
  --build demo-1 --number 1 --game bin/Varnel.exe --launcher "$exe"
port=$((20000 + RANDOM % 20000))
cat >"$demo/nginx/nginx.conf" <<CONF
worker_processes 1;
pid $demo/nginx/nginx.pid;
error_log $demo/nginx/logs/error.log;
events { worker_connections 16; }
http {
  access_log off;
  client_body_temp_path $demo/nginx/body;
  proxy_temp_path $demo/nginx/proxy;
  fastcgi_temp_path $demo/nginx/fastcgi;
  uwsgi_temp_path $demo/nginx/uwsgi;
  scgi_temp_path $demo/nginx/scgi;
  server { listen 127.0.0.1:$port; root $demo/site; gzip off; }
}
CONF
nginx -q -p "$demo/nginx" -c "$demo/nginx/nginx.conf"
trap 'nginx -q -p "$demo/nginx" -c "$demo/nginx/nginx.conf" -s stop 2>/dev/null; wineserver -k 2>/dev/null || true' EXIT
show build/windows/tools/sitecheck/sitecheck.exe "http://127.0.0.1:$port/" --objects
# One object damaged on the website: the check names the file it belongs to.
object=$(ls "$demo/site/game/objects" | head -n 1)
printf 'x' | dd of="$demo/site/game/objects/$object" bs=1 seek=10 conv=notrunc status=none
show build/windows/tools/sitecheck/sitecheck.exe "http://127.0.0.1:$port/" --objects
