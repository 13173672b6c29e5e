# Sourced: Wine settings for running the Windows build here. A prefix of our
# own under the build folder, no debug chatter, no Mono or Gecko prompts, and
# no copies of the prefix's shortcuts on the Linux desktop (winemenubuilder).
export WINEPREFIX="${WINEPREFIX:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/windows/wineprefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

# Starts a persistent wineserver (each Wine process then starts in well under
# 0.1 s) and stops it when the calling script exits.
wine_start() {
  mkdir -p "$(dirname "$WINEPREFIX")"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >/dev/null 2>&1
    # The server that created the prefix lingers for a few seconds; a second
    # one cannot start (exit 2) until it has gone.
    wineserver -w
  fi
  # A new prefix links the user's Desktop to the Linux home folder; the
  # tests make Desktop shortcuts, which must stay inside the prefix.
  local desktop
  for desktop in "$WINEPREFIX"/drive_c/users/*/Desktop; do
    if [ -L "$desktop" ]; then
      rm "$desktop" && mkdir "$desktop"
    fi
  done
  wineserver -p
  trap wine_cleanup EXIT
  # Wine starts its services now, not under ctest: they would keep its output
  # pipe open and ctest would wait for ever.
  wineboot </dev/null >/dev/null 2>&1 || true
}

# Starts Xvfb on a free display for window-mode tests, sets DISPLAY, and stops
# it when the calling script exits. To watch a run on a real display instead,
# leave this out and keep your own DISPLAY.
start_virtual_display() {
  local n
  for n in $(seq 90 120); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
  done
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  local xvfb=$!
  for _ in $(seq 50); do
    [ -e "/tmp/.X11-unix/X$n" ] && break
    sleep 0.1
  done
  export DISPLAY=":$n"
  VARNEL_XVFB_PID=$xvfb
  trap wine_cleanup EXIT
}

# Stops what wine_start and start_virtual_display started.
wine_cleanup() {
  wineserver -k 2>/dev/null || true
  if [ -n "${VARNEL_XVFB_PID:-}" ]; then kill "$VARNEL_XVFB_PID" 2>/dev/null || true; fi
}
