#!/usr/bin/env bash
# Under Wine a Unix symbolic link inside an install folder looks like a
# plain folder. Removing the install must remove such a link as a link and
# never what it leads to. Run by CTest for the Windows build: wine LAUNCHER.
set -euo pipefail
launcher=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "wine_links: $*" >&2; exit 1; }

mkdir -p "$dir/outside/deeper" "$dir/root/versions/1.0-a"
echo "a person's save" >"$dir/outside/slot1.sav"
echo "deeper" >"$dir/outside/deeper/more.txt"
echo '{}' >"$dir/root/versions/1.0-a/manifest.json"
printf '{\n  "format": 1,\n  "current": "1.0-a",\n  "shortcuts": false,\n  "registered": false\n}\n' \
  >"$dir/root/install.json"
ln -s "$dir/outside" "$dir/root/versions/1.0-a/Saves"

windows_root="Z:$(printf '%s' "$dir/root" | tr / '\\')"
output=$(wine "$launcher" --remove-folder "$windows_root" --quiet) || fail "exit code $?: $output"
output=${output//$'\r'/}
[ "$output" = "Varnel is removed." ] || fail "said: $output"
[ ! -e "$dir/root" ] || fail "the install folder is still there"
[ "$(cat "$dir/outside/slot1.sav")" = "a person's save" ] || fail "the file the link led to is gone"
[ -f "$dir/outside/deeper/more.txt" ] || fail "a folder the link led to is gone"
echo "wine_links: the link went as a link; what it led to stays"
