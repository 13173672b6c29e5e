#!/usr/bin/env bash
# Under Wine a Unix symbolic link inside an install folder looks like a
# plain folder. Removing the install must never go into such a link and
# delete what it leads to. Run by CTest for the Windows build: wine LAUNCHER.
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

# Wine can neither tell such a link from a folder nor delete it (it finds
# the folder it leads to not empty), so the link and the folders holding it
# stay behind: the removal says so, and nothing the link leads to is touched.
windows_root="Z:$(printf '%s' "$dir/root" | tr / '\\')"
set +e
output=$(wine "$launcher" --remove-folder "$windows_root" --quiet)
code=$?
set -e
output=${output//$'\r'/}
[ "$code" = 7 ] || fail "exit code $code: $output"
[[ $output == "Varnel could not remove $windows_root\\removing-"*": Directory is not empty. (os error 145)." ]] ||
  fail "said: $output"
[ "$(cat "$dir/outside/slot1.sav")" = "a person's save" ] || fail "the file the link led to is gone"
[ -f "$dir/outside/deeper/more.txt" ] || fail "a folder the link led to is gone"
[ ! -e "$dir/root/install.json" ] || fail "install.json is still there"
[ -z "$(find "$dir/root" -name manifest.json)" ] || fail "the version's files are still there"
echo "wine_links: the link stays, and so does what it leads to"
