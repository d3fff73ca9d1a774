#!/usr/bin/env bash
# Runs a Windows program under Wine in the test harness's private prefix and display.
# Used by ctest as the cross-compiling emulator of both Windows trees, with the loader the harness
# chose for its prefix (64-bit, or 32-bit for build/i686); the harness must have been started
# (scripts/wine-harness.sh start) for the state folder in RA2FIX_WINE_STATE.
# Wine takes the ANSI code page from the locale: zh_CN.UTF-8 (code page 936) unless
# RA2FIX_WINE_LANG names another, such as fr_FR.UTF-8 (code page 1252).
set -euo pipefail
state="${RA2FIX_WINE_STATE:?RA2FIX_WINE_STATE must name the harness state folder}"
if [ ! -f "$state/env" ]; then
  echo "wine-run: the harness in $state is not running (scripts/wine-harness.sh start $state)" >&2
  exit 2
fi
# shellcheck source=/dev/null
. "$state/env"
export DISPLAY WINEPREFIX="$state/prefix" WINEDEBUG="${WINEDEBUG:--all}" \
       LANG="${RA2FIX_WINE_LANG:-zh_CN.UTF-8}" LC_ALL="${RA2FIX_WINE_LANG:-zh_CN.UTF-8}" \
       WINEDLLOVERRIDES="mscoree,mshtml="
# The program runs in a process group of its own. Anything it started and left running would keep
# the caller (ctest) waiting on its output forever, so whatever remains of the group is ended.
# Wine's desktop process (explorer.exe /desktop) is started by the first window and is Wine's
# own: it is ended quietly; anything else left over is a test that did not clean up.
run() {
  setsid "${WINE_LOADER:-/usr/lib/wine/wine64}" "$@" &
  local group=$! status=0 left
  wait "$group" || status=$?
  left=$(ps -o pid=,stat=,args= -g "$group" 2>/dev/null | awk '$2 !~ /^Z/' | grep -v 'explorer.exe /desktop' || true)
  pkill -KILL -g "$group" 2>/dev/null || true
  if [ -n "$left" ]; then
    printf '%s\n' "$left" >&2
    echo "wine-run: ended the processes above, which $1 left running" >&2
  fi
  return "$status"
}
# Under code page 936 the program's own texts (a box's title in a test's message, say) are GBK
# bytes: they reach a UTF-8 terminal or log as UTF-8. Both streams go through, as one, a line at a
# time: iconv itself reads its whole input before it writes, and the output of a program that
# hangs (which test it hung in) would be lost with it.
if [ "${RA2FIX_WINE_LANG:-zh_CN.UTF-8}" = zh_CN.UTF-8 ] && command -v iconv >/dev/null; then
  run "$@" 2>&1 | while IFS= read -r line || [ -n "$line" ]; do
    printf '%s\n' "$line" | iconv -f CP936 -t UTF-8 -c
  done
  exit "${PIPESTATUS[0]}"
fi
run "$@"
