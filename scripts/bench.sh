#!/usr/bin/env bash
# Measures ra2fix against floor programs under Wine and prints a table: start-up and repair
# time, peak working set and private bytes, and the size and imports of the release.
#   scripts/bench.sh [pairs]     (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh win64 >/dev/null
scripts/release.sh >/dev/null

state="$PWD/build/bench"
export RA2FIX_WINE_STATE="$state"
scripts/wine-harness.sh start "$state" >/dev/null
trap 'scripts/wine-harness.sh stop "$state"' EXIT

echo "Measured with the x86_64 build under Wine (this machine cannot run 32-bit code)."
scripts/wine-run.sh build/win64/bin/bench_runner.exe "${1:-20}"
echo
echo "Release (i686, stripped):"
scripts/check-release.sh out/ra2fix.exe
size=$(stat -c %s out/ra2fix.exe)
echo "size goal: at most 262144 bytes (256 KiB): $([ "$size" -le 262144 ] && echo met || echo MISS)"
