#!/usr/bin/env bash
# Measures ra2fix against floor programs under Wine and prints a table, then one RESULT line per
# measure for scripts: start-up time, repair time (also with 300 idle processes running), peak
# working set and private bytes, the private bytes of a repair of a 3 GiB ra2.ini against a 5 KB
# one, and the size and imports of the release; the same again for the release itself (i686-*)
# under 32-bit Wine where the kernel runs 32-bit code.
#   scripts/bench.sh [rounds] [idle processes]     (defaults 60 and 300)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh win64 i686 >/dev/null
scripts/release.sh >/dev/null

state="$PWD/build/bench"
state32="$PWD/build/i686/bench"
export RA2FIX_WINE_STATE="$state"
scripts/wine-harness.sh start "$state" >/dev/null
trap 'scripts/wine-harness.sh stop "$state"; scripts/wine-harness.sh stop "$state32"' EXIT

echo "Release (i686, stripped):"
scripts/check-release.sh out/ra2fix.exe build/release/bin/bare_window.exe
echo
echo "Measured with the x86_64 build under Wine, which every build machine can run."
scripts/wine-run.sh build/win64/bin/bench_runner.exe "${1:-60}" "${2:-300}"

# The release itself, the file players run, against floors built the same way (i686, stripped,
# the same options: build/i686), under 32-bit Wine. Under qemu the figures would be the emulator's.
mode="${RA2FIX_I686_MODE:-$(scripts/i686-mode.sh build/i686/probe || true)}"
echo
if [ "$mode" = native ]; then
  echo "Measured with the release, out/ra2fix.exe, under 32-bit Wine, against floors built the same way."
  RA2FIX_WINE_ARCH=win32 RA2FIX_PREFIX_TEMPLATE="$PWD/build/i686/wine-template/prefix" \
    scripts/wine-harness.sh start "$state32" >/dev/null
  release="Z:${PWD//\//\\}\\out\\ra2fix.exe"
  RA2FIX_WINE_STATE="$state32" scripts/wine-run.sh build/i686/bin/bench_runner.exe "${1:-60}" "${2:-300}" \
    "$release" i686-
else
  echo "The release's own figures (i686-*): skipped: this machine runs 32-bit code only through $mode," \
       "so they would measure the emulator, not the tool."
fi
