#!/usr/bin/env bash
# Starts or stops what the Windows tests run on: a private Xvfb screen (1024x768x24), a private
# Wine prefix (created once, then reused) and a persistent wineserver, so that each test
# process starts quickly. State lives in the folder given as the second argument.
# As root it also mounts a small disk (a 1 MiB tmpfs) at STATE/small-disk, which Wine reaches as
# Z:STATE\small-disk, for the tests of a nearly full disk.
# RA2FIX_WINE_ARCH=win32 makes the prefix 32-bit, for the 32-bit build's tests, with the 32-bit
# loader; win64, the default, is the 64-bit one. The loader is kept in STATE/env for wine-run.sh.
#   wine-harness.sh start STATE   |   wine-harness.sh stop STATE
set -euo pipefail
action="${1:?start or stop}"
state="$(mkdir -p "${2:?state folder}" && cd "$2" && pwd)"
export WINEPREFIX="$state/prefix" WINEDEBUG=-all LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 \
       WINEDLLOVERRIDES="mscoree,mshtml="
wineserver=/usr/lib/wine/wineserver
case "${RA2FIX_WINE_ARCH:-win64}" in
  win64) loader=/usr/lib/wine/wine64 ;;
  win32) loader=/usr/lib/wine/wine; export WINEARCH=win32 ;;
  *) echo "RA2FIX_WINE_ARCH must be win64 or win32, not $RA2FIX_WINE_ARCH" >&2; exit 2 ;;
esac
# shellcheck source=scripts/wine-prefix.sh
. "$(dirname "$0")/wine-prefix.sh"

small_disk="$state/small-disk"

stop() {
  if mountpoint -q "$small_disk" 2>/dev/null; then umount "$small_disk" || true; fi
  if [ -f "$state/env" ]; then
    # shellcheck source=/dev/null
    . "$state/env"
    "$wineserver" -k 2>/dev/null || true
    "$wineserver" -w 2>/dev/null || true
    [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true
    rm -f "$state/env"
  fi
}

case "$action" in
  start)
    stop
    if [ -n "${RA2FIX_HARNESS_DISPLAY:-}" ]; then
      # A display of the caller's choosing, to watch the tests on: no private screen is started.
      DISPLAY="$RA2FIX_HARNESS_DISPLAY" xdpyinfo >/dev/null 2>&1 || { echo "no X display at $RA2FIX_HARNESS_DISPLAY" >&2; exit 1; }
      n="${RA2FIX_HARNESS_DISPLAY#:}"
      xvfb_pid=""
    else
      # Xvfb chooses its own display number (-displayfd) and writes it once it accepts connections.
      # Looking for free numbers by the files under /tmp would miss a server that listens only on an
      # abstract socket, or one in another file system namespace, and take its display.
      rm -f "$state/display"
      setsid Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$state/display" </dev/null \
        >"$state/xvfb.log" 2>&1 &
      xvfb_pid=$!
      n=""
      for _ in $(seq 1 100); do
        n="$(tr -dc '0-9' <"$state/display" 2>/dev/null || true)"
        [ -n "$n" ] && break
        kill -0 "$xvfb_pid" 2>/dev/null || { cat "$state/xvfb.log" >&2; exit 1; }
        sleep 0.1
      done
      [ -n "$n" ] && DISPLAY=":$n" xdpyinfo >/dev/null 2>&1 || { echo "Xvfb did not answer" >&2; cat "$state/xvfb.log" >&2; exit 1; }
    fi
    printf 'DISPLAY=:%s\nXVFB_PID=%s\nWINE_LOADER=%s\n' "$n" "$xvfb_pid" "$loader" >"$state/env"
    export DISPLAY=":$n"
    if ! wine_prefix_made; then
      if [ -n "${RA2FIX_PREFIX_TEMPLATE:-}" ]; then
        clone_wine_prefix "$RA2FIX_PREFIX_TEMPLATE" "$loader" "$wineserver" "$state/wineboot.log" || exit 1
      else
        echo "creating Wine prefix in $WINEPREFIX (once)"
        make_wine_prefix "$loader" "$wineserver" "$state/wineboot.log" || exit 1
      fi
    fi
    setsid "$wineserver" -p </dev/null >/dev/null 2>&1
    mkdir -p "$small_disk"
    if [ "$(id -u)" = 0 ]; then
      mount -t tmpfs -o size=1m,mode=1777 ra2fix-small-disk "$small_disk" || echo "could not mount a small disk at $small_disk"
    fi
    # The first start after creating the prefix also settles the registry; do it now, not in a test.
    # A program that faults is ended at once instead of waiting for a debugger that nobody
    # watches: a crashing test fails in seconds, not at its time limit.
    timeout -k 10 120 "$loader" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
      /v Debugger /d '' /f >/dev/null 2>&1 || echo "could not settle the prefix's registry in 2 minutes" >&2
    echo "harness up on DISPLAY=:$n, prefix $WINEPREFIX"
    ;;
  stop)
    stop
    ;;
  *)
    echo "usage: $0 start|stop STATE" >&2
    exit 2
    ;;
esac
