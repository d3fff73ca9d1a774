#!/usr/bin/env bash
# Runs one Windows test program, or the tests of it that a filter picks, under Wine in code page
# 936, with a harness of its own that it starts and stops: the quick way to try a test while
# working on it. The program is built first, with what it starts (the tool, the stand-in game).
#   scripts/test-one.sh [--display :N] PROGRAM [FILTER] [more GoogleTest flags]
#   scripts/test-one.sh click_tests 'ClickTest.TheWindowAnswers*'
# PROGRAM names a test program of build/win64: win_unit_tests, program_tests, shell_tests,
# click_tests, repair_tests, skin_freed_record_test. FILTER is GoogleTest's (default: every test);
# one that matches no test fails, naming how to list them. With --display the windows show on
# that X display, to be watched, instead of on a private screen. The compiler's output goes to
# build/build-test-one.log, the test program's to the terminal and build/win64/test-one.log.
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
if ! cmake --build build/win64 --target "$program" >build/build-test-one.log 2>&1; then
  echo "== building $program: FAILED (the end of build/build-test-one.log follows)"
  grep -E 'error|warning' build/build-test-one.log | head -n 40 || true
  tail -n 20 build/build-test-one.log
  exit 1
fi
grep 'warning:' build/build-test-one.log || true
[ -f "build/win64/bin/$program.exe" ] || { echo "no test program build/win64/bin/$program.exe" >&2; exit 2; }

# A state folder of its own: the full run's harness (build/win64/wine) may be in use meanwhile.
state="$PWD/build/win64/wine-one"
RA2FIX_HARNESS_DISPLAY="$display" RA2FIX_PREFIX_TEMPLATE="$PWD/build/win64/wine-template/prefix" \
  scripts/wine-harness.sh start "$state"
trap 'scripts/wine-harness.sh stop "$state"' EXIT
log=build/win64/test-one.log
status=0
RA2FIX_WINE_STATE="$state" scripts/wine-run.sh "build/win64/bin/$program.exe" --gtest_filter="$filter" "$@" |
  tee "$log" || status=${PIPESTATUS[0]}
if grep -q '^\[==========\] Running 0 tests' "$log"; then
  echo "test-one: the filter '$filter' matches no test of $program; its tests are listed by" >&2
  echo "  scripts/test-one.sh $program '*' --gtest_list_tests" >&2
  echo "(the programs: win_unit_tests, program_tests, shell_tests, click_tests, repair_tests, skin_freed_record_test)" >&2
  exit 1
fi
exit "$status"
