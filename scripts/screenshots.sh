#!/usr/bin/env bash
# Takes the README's pictures from a real run under Wine, driven with real X input: the window
# (docs/window.png) and the box after a successful repair of a stand-in game (docs/success.png).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh win64 >/dev/null

state="$PWD/build/screenshots"
export RA2FIX_WINE_STATE="$state"
scripts/wine-harness.sh start "$state" >/dev/null
trap 'scripts/wine-harness.sh stop "$state"' EXIT
# shellcheck source=/dev/null
. "$state/env"
export DISPLAY

game_dir="$state/prefix/drive_c/Games/RA2"
mkdir -p "$game_dir" docs
cp build/win64/bin/stand_in_game.exe "$game_dir/game.exe"
: >"$game_dir/ra2.mix"  # every install of the game has it
scripts/wine-run.sh 'C:\Games\RA2\game.exe' &
sleep 2
scripts/wine-run.sh build/win64/bin/ra2fix.exe &
for _ in $(seq 1 50); do xdotool search --name '红警速度修复' >/dev/null 2>&1 && break; sleep 0.2; done
sleep 1
import -window root -crop 313x160+355+304 +repage docs/window.png

# A real click on 一键修复 (the button's centre, in screen coordinates), then the success box.
xdotool mousemove $((355 + 24 + 60)) $((304 + 80 + 16)) click 1
box=""
for _ in $(seq 1 50); do
  box=$(xdotool search --name '无需再次修复' 2>/dev/null | head -n 1) && [ -n "$box" ] && break
  sleep 0.2
done
sleep 1
eval "$(xdotool getwindowgeometry --shell "$box")"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage docs/success.png
xdotool key Return
wait || true
echo "saved docs/window.png and docs/success.png"
