#!/usr/bin/env bash
# Measures ra2fix against floor programs under Wine and prints a table, then one RESULT line per
# measure for scripts: start-up time, repair time (also with 300 idle processes running), peak
# working set and private bytes, and the size and imports of the release.
#   scripts/bench.sh [rounds] [idle processes]     (defaults 60 and 300)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh win64 >/dev/null
scripts/release.sh >/dev/null

state="$PWD/build/bench"
export RA2FIX_WINE_STATE="$state"
scripts/wine-harness.sh start "$state" >/dev/null
trap 'scripts/wine-harness.sh stop "$state"' EXIT

echo "Release (i686, stripped):"
scripts/check-release.sh out/ra2fix.exe build/release/bin/bare_window.exe
echo
echo "Measured with the x86_64 build under Wine, which every build machine can run."
scripts/wine-run.sh build/win64/bin/bench_runner.exe "${1:-60}" "${2:-300}"
