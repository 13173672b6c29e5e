#!/usr/bin/env bash
# The main job: builds the Windows launcher, `publish` and the stand-in game,
# then shows under Wine, against a website of its own on this PC (nginx on
# 127.0.0.1, no internet needed), the launcher
#   1. installing game 1.0 into an empty folder and watching its first start,
#   2. updating to 1.1 by downloading only the files that changed,
#   3. updating to a 1.2 whose game fails at its start, and rolling back to 1.1,
#   4. refusing a folder that holds a person's files, and removing the game
#      with --uninstall while a person's file in its folder stays,
#   5. installing 1.2 over a player's line (a 50 ms round trip, 100 Mbit/s),
#      two objects at once, each connection carrying several of them,
#   6. repairing two damaged files of that install with --repair,
#   7. updating a big file patched in three places by its changed chunks,
#   8. installing a build of thousands of files whose file list comes in
#      pages, and updating it by fetching only the page that changed,
# and finally the website checked with `sitecheck`, whole and with an object
# damaged. Every outcome is checked: the first one that is not as expected
# ends the script with "demo: FAILED: ..." and exit code 1.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake --preset windows >/dev/null
cmake --build --preset windows --target varnel publish sitecheck fakegame
built=$SECONDS

demo=$(pwd)/build/demo-site   # builds, the website and nginx's files
root=$(pwd)/build/demo-root   # the install folder
exe=build/windows/Varnel.exe
rm -rf "$demo" "$root"
mkdir -p "$demo/nginx/logs"

source scripts/wine-env.sh
wine_start
nginx_run() { nginx -q -p "$demo/nginx" -e "$demo/nginx/logs/error.log" -c "$demo/nginx/nginx.conf" "$@"; }
# Replaces wine_start's: nginx is stopped too, however the script ends.
trap '[ -f "$demo/nginx/nginx.pid" ] && nginx_run -s stop; wine_cleanup' EXIT

fail() { echo "demo: FAILED: $*" >&2; exit 1; }
expect() {  # what, expected, actual
  [ "$2" = "$3" ] || fail "$1: expected $2, got $3"
  echo "  ok: $1: $3"
}
expect_in() {  # what, a line expected (extended regular expression), file
  grep -qE -- "$2" "$3" || fail "$1: expected a line matching \"$2\" in $3"
  echo "  ok: $1: $(grep -E -- "$2" "$3" | head -n 1)"
}
state_of() {  # an entry of a root's install.json, or "none"
  python3 -c 'import json, sys; print(json.load(open(sys.argv[1])).get(sys.argv[2]) or "none")' \
    "$1/install.json" "$2"
}
state() { state_of "$root" "$1"; }
heading() { printf '\n== %s\n' "$*"; }

# --- The website ------------------------------------------------------------
# A build of the stand-in game as the maker has it: the game program and a
# few data files.
make_build() {  # folder, version
  mkdir -p "$1/bin" "$1/data"
  cp build/windows/tools/fakegame/fakegame.exe "$1/bin/Varnel.exe"
  head -c 400000 /dev/urandom >"$1/data/level1.pak"
  head -c 200000 /dev/urandom >"$1/data/level2.pak"
  head -c 100000 /dev/urandom >"$1/data/music.ogg"
  echo "Varnel $2" >"$1/data/readme.txt"
}
publish() {  # folder, version, build label, more options
  echo "\$ publish $1 site --version $2 --build $3 --game bin/Varnel.exe --launcher Varnel.exe ${*:4}"
  wine build/windows/tools/publish/publish.exe "$demo/$1" "$demo/site" --version "$2" --build "$3" \
    --game bin/Varnel.exe --launcher "$exe" "${@:4}" || fail "publish of $2 ended with code $?"
}

heading "nginx serves build/demo-site/site on 127.0.0.1"
cat >"$demo/nginx/nginx.conf" <<CONF
worker_processes 1;
pid $demo/nginx/nginx.pid;
error_log $demo/nginx/logs/error.log;
events { worker_connections 16; }
http {
  log_format objects '\$request_method \$uri \$status \$connection';
  access_log $demo/nginx/logs/access.log objects;
  client_body_temp_path $demo/nginx/body;
  proxy_temp_path $demo/nginx/proxy;
  fastcgi_temp_path $demo/nginx/fastcgi;
  uwsgi_temp_path $demo/nginx/uwsgi;
  scgi_temp_path $demo/nginx/scgi;
  types { }
  default_type application/octet-stream;
  server { listen 127.0.0.1:PORT; root $demo/site; gzip off; }
}
CONF
mkdir -p "$demo/site"
for try in 1 2 3 4 5; do  # a port that was free a moment ago may be taken again
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  sed -i "s/listen 127.0.0.1:[0-9A-Z]*;/listen 127.0.0.1:$port;/" "$demo/nginx/nginx.conf"
  nginx_run && break
  [ "$try" = 5 ] && fail "nginx did not start (build/demo-site/nginx/logs/error.log)"
done
base="http://127.0.0.1:$port/"
access="$demo/nginx/logs/access.log"
echo "  the base address is $base"

# Object requests that nginx has answered since the last call.
objects_fetched() {
  grep -c '^GET /game/objects/' "$access" || true
  : >"$access"
}

# Runs the launcher in quiet mode on the demo root; sets $code, its output
# is in $demo/output.txt. A game that does not end cannot hold the demo.
launch() {
  local shown="" arg
  for arg in "$@"; do [[ $arg == *" "* ]] && arg="\"$arg\""; shown+=" $arg"; done
  echo "\$ Varnel.exe --quiet --root ${root#"$(pwd)/"} --base $base$shown"
  set +e
  timeout 60 wine "$exe" --quiet --root "$root" --base "$base" "$@" | tee "$demo/output.txt"
  code=${PIPESTATUS[0]}
  set -e
  echo "[exit $code]"
}

# The lines of the last run's launcher.log that tell its story, with only
# the first two of its object requests.
key_lines() {
  echo "  -- launcher.log:"
  grep -E ' (WARN|ERROR) |install\.json:|nothing whole|GET |the website has|update to|is current|started well|the game ended|rolled back|exit [0-9]' \
    "$root/logs/launcher.log" |
    awk '/GET .*objects/ { if (++objects > 2) { if (objects == 3) print "  ..."; next } } { print "  " $0 }'
}

# --- 1. Install ---------------------------------------------------------------
heading "1. Game 1.0 published; the launcher installs it into an empty folder"
make_build "$demo/1.0" 1.0
publish 1.0 1.0 demo-1
: >"$access"
# The game ends by itself after half a second, having said it started.
launch --game-args "--run-for 500"
key_lines
expect "exit code" 0 "$code"
expect "current version" 1.0-demo-1 "$(state current)"
expect "pending check" none "$(state pending_check)"
expect "objects downloaded (nginx)" 5 "$(objects_fetched)"
expect_in "the launcher says" "Varnel 1.0 is installed: 5 files, " "$demo/output.txt"
expect_in "the watched first start" "1.0-demo-1 started well: the game said it started" "$root/logs/launcher.log"

# --- 2. Update ----------------------------------------------------------------
heading "2. Game 1.1 published with 2 of its 5 files changed; --update"
cp -r "$demo/1.0" "$demo/1.1"
head -c 200000 /dev/urandom >"$demo/1.1/data/level2.pak"
echo "Varnel 1.1" >"$demo/1.1/data/readme.txt"
publish 1.1 1.1 demo-2
launch --update --game-args "--run-for 500"
key_lines
expect "exit code" 0 "$code"
expect "current version" 1.1-demo-2 "$(state current)"
expect "previous version" 1.0-demo-1 "$(state previous)"
expect "objects downloaded (nginx)" 2 "$(objects_fetched)"
expect_in "the launcher says" "^Varnel 1.0 → 1.1: 2 files downloaded \(.+\), 3 kept\.$" "$demo/output.txt"
expect_in "the watched first start" "1.1-demo-2 started well: the game said it started" "$root/logs/launcher.log"

# --- 3. Rollback ----------------------------------------------------------------
# The build itself fails: its stand-in game reads fakegame-args.txt beside
# it. No --game-args here, since the command line's words would win.
heading "3. Game 1.2 published, whose game ends with code 3 at its start; --update"
cp -r "$demo/1.1" "$demo/1.2"
echo "--no-watch --exit 3" >"$demo/1.2/bin/fakegame-args.txt"
publish 1.2 1.2 demo-3
launch --update
key_lines
expect "exit code (rolled back)" 3 "$code"
expect "current version" 1.1-demo-2 "$(state current)"
expect "previous version" 1.2-demo-3 "$(state previous)"
expect "pending check" none "$(state pending_check)"
expect "objects downloaded (nginx)" 1 "$(objects_fetched)"
expect_in "the launcher says" "Varnel 1.2 did not start, so Varnel 1.1 is back." "$demo/output.txt"
expect_in "the game's log kept" "ending with code 3" "$root/logs/Varnel-1.2-demo-3.log"

# --- 4. A person's files -------------------------------------------------------
heading "4. A folder of a person's own is refused; the uninstall leaves a person's file"
documents="$demo/Documents"
mkdir -p "$documents"
echo "my notes" >"$documents/notes.txt"
echo "\$ Varnel.exe --quiet --root build/demo-site/Documents --base $base"
set +e
wine "$exe" --quiet --root "$documents" --base "$base" 2>/dev/null | tee "$demo/output.txt"
code=${PIPESTATUS[0]}
set -e
echo "[exit $code]"
expect "exit code (refused)" 7 "$code"
expect_in "the launcher says" "already holds other files\. Varnel installs into a folder of its own" "$demo/output.txt"
expect "what the folder holds" "notes.txt" "$(ls "$documents")"

echo "my own notes" >"$root/notes.txt"
echo "\$ Varnel.exe --uninstall --quiet --root build/demo-root"
set +e
wine "$exe" --uninstall --quiet --root "$root" | tee "$demo/output.txt"
code=${PIPESTATUS[0]}
set -e
echo "[exit $code]"
expect "exit code (removed)" 0 "$code"
expect_in "the launcher says" "^Varnel is removed\. .* still holds files that are not Varnel's: they stay\." "$demo/output.txt"
expect "what the root holds" "notes.txt" "$(ls "$root")"
expect "the person's file" "my own notes" "$(cat "$root/notes.txt")"

# --- 5. A player's line ---------------------------------------------------------
heading "5. Over a player's line: several objects at once, over connections kept open"
line_root="$demo/line-root"
python3 tools/testsite/testsite.py line --to "$port" --delay-ms 25 --rate 12500000 >"$demo/line.txt" &
line_pid=$!
trap '[ -f "$demo/nginx/nginx.pid" ] && nginx_run -s stop; kill $line_pid 2>/dev/null || true; wine_cleanup' EXIT
for wait in $(seq 50); do grep -q '^line ' "$demo/line.txt" && break; sleep 0.1; done
line_port=$(awk '/^line / { print $2 }' "$demo/line.txt")
[ -n "$line_port" ] || fail "the line did not start"
echo "  a line in front of nginx on 127.0.0.1:$line_port"
: >"$access"
echo "\$ VARNEL_CONNECTIONS=2 Varnel.exe --quiet --no-start --root build/demo-site/line-root --base http://127.0.0.1:$line_port/"
set +e
started=$(date +%s.%N)
VARNEL_CONNECTIONS=2 WINEDEBUG=-all timeout 60 wine "$exe" --quiet --no-start --root "$line_root" \
  --base "http://127.0.0.1:$line_port/" >"$demo/output.txt"
code=$?
set -e
echo "[exit $code, $(python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.2f}')" "$started" "$(date +%s.%N)") s]"
expect "exit code" 0 "$code"
objects=$(python3 -c 'import json, sys; print(len({f["sha256"] for f in json.load(open(sys.argv[1]))["files"]}))' \
  "$demo/site/game/manifest.json")
expect "objects downloaded (nginx), one for each of 1.2's files" "$objects" "$(grep -c '^GET /game/objects/' "$access")"
expect "connections that carried them" 2 "$(awk '$1 == "GET" && $2 ~ /^\/game\/objects\// { print $4 }' "$access" | sort -u | wc -l)"
: >"$access"
kill $line_pid 2>/dev/null || true

# --- 6. Verify and repair ------------------------------------------------------
heading "6. Two files of the installed 1.2 deleted and damaged; --repair puts them back"
version_dir="$line_root/versions/$(state_of "$line_root" current)"
rm "$version_dir/data/level2.pak"
printf 'x' | dd of="$version_dir/data/music.ogg" bs=1 seek=10 conv=notrunc status=none
# Runs the launcher in quiet mode on the line's root with one more option;
# sets $code, its output is in $demo/output.txt.
on_line_root() {  # option
  echo "\$ Varnel.exe $1 --quiet --no-start --root build/demo-site/line-root --base $base"
  set +e
  WINEDEBUG=-all timeout 60 wine "$exe" "$1" --quiet --no-start --root "$line_root" --base "$base" |
    tee "$demo/output.txt"
  code=${PIPESTATUS[0]}
  set -e
  echo "[exit $code]"
}
on_line_root --repair
grep -E 'WARN|repaired|exit [0-9]' "$line_root/logs/launcher.log" | sed 's/^/  /'
expect "exit code" 0 "$code"
expect_in "the launcher says" "^Varnel 1\.2: 2 of 6 files repaired \(.+ downloaded\)\.$" "$demo/output.txt"
expect "objects downloaded (nginx), one for each wrong file" 2 "$(objects_fetched)"
expect "data/music.ogg" "$(sha256sum <"$demo/1.2/data/music.ogg")" "$(sha256sum <"$version_dir/data/music.ogg")"
on_line_root --repair
expect "exit code" 0 "$code"
expect_in "the launcher says" "^Varnel 1\.2: 6 files checked, all right\.$" "$demo/output.txt"
expect "objects downloaded (nginx)" 0 "$(objects_fetched)"

# --- 7. A patch of a big file ---------------------------------------------------
heading "7. A big file patched in three places: the update fetches only the chunks that changed"
# 6 MiB of game-like data: in every 64 KiB, 24 KiB of random bytes and zeros.
python3 - "$demo/world.pak" <<'PY'
import os, sys
with open(sys.argv[1], "wb") as out:
    for _ in range(96):
        out.write(os.urandom(24 * 1024) + bytes(40 * 1024))
PY
cp -r "$demo/1.2" "$demo/1.3"
cp "$demo/world.pak" "$demo/1.3/data/world.pak"
publish 1.3 1.3 demo-4 --format 2
on_line_root --update
expect "exit code" 0 "$code"
expect "objects downloaded (nginx): the new file whole" 1 "$(objects_fetched)"
cp -r "$demo/1.3" "$demo/1.4"
python3 - "$demo/1.4/data/world.pak" <<'PY'
import os, sys
data = bytearray(open(sys.argv[1], "rb").read())
for at in (1_000_000, 3_000_000):  # two regions rewritten
    data[at:at + 10_000] = os.urandom(10_000)
data[5_000_000:5_000_000] = os.urandom(5_000)  # and bytes inserted
open(sys.argv[1], "wb").write(bytes(data))
PY
publish 1.4 1.4 demo-5 --format 2
on_line_root --update
grep -E 'made of chunks|update to|is current' "$line_root/logs/launcher.log" | tail -n 3 | sed 's/^/  /'
expect "exit code" 0 "$code"
expect_in "the launcher says" "^Varnel 1\.3 → 1\.4: 1 file downloaded \(.+ kB\), 6 kept\.$" "$demo/output.txt"
requests=$(objects_fetched)
echo "  object requests (nginx): $requests (the chunk lists of the new and the installed pack, and the chunks around the three edits)"
[ "$requests" -ge 2 ] && [ "$requests" -le 8 ] || fail "object requests for the patch: expected 2 to 8, got $requests"
expect "data/world.pak" "$(sha256sum <"$demo/1.4/data/world.pak")" \
  "$(sha256sum <"$line_root/versions/1.4-demo-5/data/world.pak")"

# --- 8. A build of thousands of files -----------------------------------------
heading "8. A build of 2,500 more small files: its file list comes in pages, and an update fetches only the page that changed"
cp -r "$demo/1.4" "$demo/1.5"
python3 - "$demo/1.5/data/small" <<'PY'
import os, sys
for i in range(2500):
    folder = os.path.join(sys.argv[1], str(i % 25))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, f"note{i}.txt"), "w") as out:
        out.write(f"note {i} of the demo build\n" * (1 + i % 5))
PY
publish 1.5 1.5 demo-6 --format 2
pages=$(python3 -c 'import json, sys; print(len(json.load(open(sys.argv[1]))["pages"]))' "$demo/site/game/manifest.json")
echo "  the website's manifest names $pages pages of the file list"
[ "$pages" -ge 2 ] || fail "the 1.5 manifest: expected 2 pages or more, got $pages"
root=$(pwd)/build/demo-root-pages   # a fresh install folder
rm -rf "$root"
: >"$access"
launch --no-start
expect "exit code" 0 "$code"
expect_in "the launcher says" "^Varnel 1\.5 is installed: 2507 files, " "$demo/output.txt"
expect_in "launcher.log" "the file list came in $pages pages: 0 kept by installed versions, $pages fetched" "$root/logs/launcher.log"
cp -r "$demo/1.5" "$demo/1.6"
echo "changed in 1.6" >"$demo/1.6/data/small/7/note1007.txt"
publish 1.6 1.6 demo-7 --format 2
objects_fetched >/dev/null
launch --update --no-start
grep -E 'the file list came|update to' "$root/logs/launcher.log" | tail -n 2 | sed 's/^/  /'
expect "exit code" 0 "$code"
expect_in "launcher.log" "the file list came in $pages pages: $((pages - 1)) kept by installed versions, 1 fetched" "$root/logs/launcher.log"
expect "object requests (nginx): the changed page and the changed file" 2 "$(objects_fetched)"

# --- The plate and the website as the launcher sees it --------------------------
heading "The plate, drawn into a picture"
wine "$exe" --plate-shot build/demo-plate.bmp --plate-state installing || fail "--plate-shot ended with code $?"
expect "build/demo-plate.bmp" "BM" "$(head -c 2 build/demo-plate.bmp)"

heading "sitecheck reads the website as the launcher does"
sitecheck() {
  set +e
  wine build/windows/tools/sitecheck/sitecheck.exe "$base" --objects
  code=$?
  set -e
}
sitecheck
expect "sitecheck exit code (whole)" 0 "$code"
# One object damaged on the website: the check names the file it belongs to.
object=$(sha256sum "$demo/1.2/data/music.ogg" | cut -c 1-64).bin
printf 'x' | dd of="$demo/site/game/objects/$object" bs=1 seek=10 conv=notrunc status=none
sitecheck
expect "sitecheck exit code (an object damaged)" 4 "$code"

heading "demo: all steps as expected ($((SECONDS - built)) s after the build)"
