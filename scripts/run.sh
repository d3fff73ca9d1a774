#!/usr/bin/env bash
# Installs what is missing, builds the tool and starts it under Wine in code page 936.
# With a DISPLAY it opens there and runs until closed; without one it runs on a private Xvfb
# screen, saves a screenshot to build/screenshot.png and closes again.
# The Windows release for players is made by scripts/release.sh, in out/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh win64 i686

state="$PWD/build/run"
export RA2FIX_WINE_STATE="$state"
tool="build/win64/bin/ra2fix.exe"  # this machine runs 64-bit Windows code only

if [ -n "${DISPLAY:-}" ]; then
  mkdir -p "$state"
  printf 'DISPLAY=%s\n' "$DISPLAY" >"$state/env"
  if [ ! -f "$state/prefix/system.reg" ]; then
    # shellcheck source=scripts/wine-prefix.sh
    . scripts/wine-prefix.sh
    WINEPREFIX="$state/prefix" WINEDEBUG=-all LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 WINEDLLOVERRIDES="mscoree,mshtml=" \
      make_wine_prefix /usr/lib/wine/wine64 /usr/lib/wine/wineserver "$state/wineboot.log"
  fi
  exec scripts/wine-run.sh "$tool"
fi

scripts/wine-harness.sh start "$state"
trap 'scripts/wine-harness.sh stop "$state"' EXIT
scripts/wine-run.sh "$tool" &
sleep 4
# shellcheck source=/dev/null
. "$state/env"
DISPLAY="$DISPLAY" import -window root -crop 313x160+355+304 +repage build/screenshot.png
echo "no DISPLAY: the tool ran on a private screen; its window is in build/screenshot.png"
DISPLAY="$DISPLAY" xdotool key Escape
wait || true
