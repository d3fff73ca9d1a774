#!/usr/bin/env bash
# Runs a Windows program under Wine in the test harness's private prefix and display.
# Used by ctest as the cross-compiling emulator; the harness must have been started
# (scripts/wine-harness.sh start) for the state folder in RA2FIX_WINE_STATE.
set -euo pipefail
state="${RA2FIX_WINE_STATE:?RA2FIX_WINE_STATE must name the harness state folder}"
if [ ! -f "$state/env" ]; then
  echo "wine-run: the harness in $state is not running (scripts/wine-harness.sh start $state)" >&2
  exit 2
fi
# shellcheck source=/dev/null
. "$state/env"
export DISPLAY WINEPREFIX="$state/prefix" WINEDEBUG="${WINEDEBUG:--all}" \
       LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 WINEDLLOVERRIDES="mscoree,mshtml="
exec /usr/lib/wine/wine64 "$@"
