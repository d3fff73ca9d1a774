#!/usr/bin/env bash
# Installs what is missing, builds the tool and starts it under Wine in code page 936.
# With a DISPLAY it opens there and runs until closed; without one it runs on a private Xvfb
# screen, saves a screenshot to build/screenshot.png and closes again. What the package manager,
# the compiler and Wine print goes to logs under build/; the stages and the result are shown.
# The Windows release for players is made by scripts/release.sh, in out/.
set -euo pipefail
cd "$(dirname "$0")/.."
begin=$(date +%s)
stage() { echo "== $1 (at $(( $(date +%s) - begin )) s)"; }
mkdir -p build

stage "installing what is missing"
scripts/install-deps.sh
stage "building the tool"
[ -f build/win64/CMakeCache.txt ] || scripts/build.sh --configure-only win64
if ! cmake --build build/win64 --target ra2fix >build/build-run.log 2>&1; then
  echo "building the tool FAILED (the end of build/build-run.log follows)"
  tail -n 30 build/build-run.log
  exit 1
fi

state="$PWD/build/run"
export RA2FIX_WINE_STATE="$state"
tool="build/win64/bin/ra2fix.exe"  # this machine runs 64-bit Windows code only
log="$PWD/build/run.log"

if [ -n "${DISPLAY:-}" ]; then
  mkdir -p "$state"
  printf 'DISPLAY=%s\n' "$DISPLAY" >"$state/env"
  # shellcheck source=scripts/wine-prefix.sh
  . scripts/wine-prefix.sh
  if ! WINEPREFIX="$state/prefix" wine_prefix_made; then
    stage "making a Wine prefix for the tool in $state/prefix (once)"
    WINEPREFIX="$state/prefix" WINEDEBUG=-all LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 WINEDLLOVERRIDES="mscoree,mshtml=" \
      make_wine_prefix /usr/lib/wine/wine64 /usr/lib/wine/wineserver "$state/wineboot.log"
  fi
  stage "running the tool on $DISPLAY until it is closed"
  status=0
  scripts/wine-run.sh "$tool" || status=$?
  echo "== the tool ended with status $status"
  exit "$status"
fi

stage "starting a private screen and a Wine prefix (made once, in $state/prefix)"
if ! scripts/wine-harness.sh start "$state" >"$log" 2>&1; then
  echo "the private screen or the Wine prefix could not be started (the end of $log follows)"
  tail -n 20 "$log"
  exit 1
fi
trap 'scripts/wine-harness.sh stop "$state" >>"$log" 2>&1' EXIT
stage "running the tool"
scripts/wine-run.sh "$tool" >>"$log" 2>&1 &
sleep 4
# shellcheck source=/dev/null
. "$state/env"
DISPLAY="$DISPLAY" import -window root -crop 313x160+355+304 +repage build/screenshot.png
DISPLAY="$DISPLAY" xdotool key Escape
status=0
wait || status=$?
if [ "$status" = 0 ]; then
  echo "== done: the tool ran on a private screen (no DISPLAY) and closed with Esc; its window is in build/screenshot.png"
else
  echo "== FAILED: the tool ended with status $status (the end of $log follows)"
  tail -n 20 "$log"
fi
exit "$status"
