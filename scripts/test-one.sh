#!/usr/bin/env bash
# Runs one Windows test program, or the tests of it that a filter picks, under Wine in code page
# 936, with a harness of its own that it starts and stops: the quick way to try a test while
# working on it. The program is built first, with what it starts (the tool, the stand-in game).
#   scripts/test-one.sh [--display :N] PROGRAM [FILTER] [more GoogleTest flags]
#   scripts/test-one.sh repair_tests 'RepairTest.TheWindowAnswers*'
# PROGRAM names a test program of build/win64: win_unit_tests, program_tests, shell_tests,
# repair_tests, skin_freed_record_test. FILTER is GoogleTest's (default: every test). With
# --display the windows show on that X display, to be watched, instead of on a private screen.
set -euo pipefail
cd "$(dirname "$0")/.."
display=""
if [ "${1:-}" = "--display" ]; then
  display="${2:?--display needs a display, such as :0}"
  shift 2
fi
program="${1:?usage: scripts/test-one.sh [--display :N] PROGRAM [FILTER] [GoogleTest flags]}"
shift
filter="${1:-*}"
[ $# -gt 0 ] && shift
scripts/install-deps.sh  # a moment when everything is there; a fresh machine gets what it lacks
# Configured only: the program is built with what it starts (the tool, the stand-in game), not
# the whole tree.
[ -f build/win64/CMakeCache.txt ] || scripts/build.sh --configure-only win64
cmake --build build/win64 --target "$program" | grep -v '^\[' || true
[ -f "build/win64/bin/$program.exe" ] || { echo "no test program build/win64/bin/$program.exe" >&2; exit 2; }

# A state folder of its own: the full run's harness (build/win64/wine) may be in use meanwhile.
state="$PWD/build/win64/wine-one"
RA2FIX_HARNESS_DISPLAY="$display" RA2FIX_PREFIX_TEMPLATE="$PWD/build/win64/wine-template/prefix" \
  scripts/wine-harness.sh start "$state"
trap 'scripts/wine-harness.sh stop "$state"' EXIT
RA2FIX_WINE_STATE="$state" scripts/wine-run.sh "build/win64/bin/$program.exe" --gtest_filter="$filter" "$@"
