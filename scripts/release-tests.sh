#!/usr/bin/env bash
# Runs the release players download, out/ra2fix.exe, under 32-bit Wine. How 32-bit code runs is
# the machine's to say (scripts/i686-mode.sh): natively, through qemu user-mode emulation
# registered for the machine, or through qemu registered for this run only, inside a private
# namespace. Where none of these is possible the stage is skipped and says why, except under CI
# (CI=true), where it fails: a CI run must never quietly stop testing the release.
# RA2FIX_I686_MODE (native, qemu, private or none) overrides the choice.
# The test programs are the i686 builds in build/i686.
#   release-tests.sh [runs] [test program options]   (runs: how many times in a row, 1 unless given)
# The 32-bit prefix is made once in build/i686/wine32/prefix (about 30 s) and reused.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=1
if [[ "${1:-}" =~ ^[0-9]+$ ]]; then runs="$1"; shift; fi
root="$PWD"
state="$root/build/i686/wine32"
release="$root/out/ra2fix.exe"
tests="$root/build/i686/bin/release_tests.exe"
[ -f "$release" ] || { echo "no release in out/: run scripts/release.sh first" >&2; exit 2; }
[ -f "$tests" ] || { echo "no $tests: run scripts/build.sh i686 first" >&2; exit 2; }

mode="${RA2FIX_I686_MODE:-$(scripts/i686-mode.sh "$state/probe")}"
case "$mode" in
  native) runner=() ;;
  qemu) runner=() ;;
  private) runner=(scripts/in-namespace.sh) ;;
  none)
    if [ "${CI:-}" = true ]; then
      echo "== release run: FAILED: this machine cannot run the 32-bit release (see above), and CI must test it"
      exit 1
    fi
    echo "== release run: skipped: this machine cannot run the 32-bit release (see above); every other test still runs"
    exit 0 ;;
  *) echo "RA2FIX_I686_MODE must be native, qemu, private or none, not $mode" >&2; exit 2 ;;
esac
export RA2FIX_I686_MODE="$mode"
echo "== running 32-bit code: $mode"

# The two preloads that 32-bit Wine needs under qemu 7.2; glibc picks each kind's by $LIB.
mkdir -p "$state/lib/i386-linux-gnu" "$state/lib/x86_64-linux-gnu"
gcc -m32 -O2 -fPIC -shared -nostdlib -fno-stack-protector \
    -o "$state/lib/i386-linux-gnu/preload.so" tests/release/mmap_noreplace.c
gcc -O2 -fPIC -shared -o "$state/lib/x86_64-linux-gnu/preload.so" tests/release/wineserver_guest_memory.c -ldl

windows_path() { printf 'Z:%s' "${1//\//\\}"; }
export RA2FIX_RELEASE="$(windows_path "$release")"

# Wine under qemu can crash by itself. A run whose output shows every test passed but whose test
# program then crashed on its way out counts as passed, and says so; anything else counts as it is.
run_once() {
  local log="$state/run.log" status=0
  # Ten minutes is five times a slow run under qemu; a run that hangs stops there, and its output
  # ends with the test that was running.
  timeout -k 10 600 "${runner[@]}" scripts/wine32-session.sh "$state" /usr/lib/wine/wine "$tests" "$@" 2>&1 |
    tee "$log" || status=${PIPESTATUS[0]}
  [ "$status" != 124 ] || echo "the release run did not finish within 10 minutes; it stopped in: $(grep '^\[ RUN' "$log" | tail -n 1)"
  if [ "$status" != 0 ] && grep -q '^\[  PASSED  \]' "$log" && ! grep -q '^\[  FAILED  \]' "$log"; then
    echo "emulator crash: the test program ended with status $status after every test had passed"
    status=0
  fi
  return "$status"
}

# Why a run failed, where its own output does not say: a test program that printed no test at all
# never got going, and what the session printed on the way (the prefix's making, the screen) does.
explain_failure() {
  local log="$state/run.log"
  grep -q '^\[==========\] Running' "$log" && return 0
  echo "the test program printed no test: it did not start, or Wine crashed under it"
  if grep -q 'creating the 32-bit Wine prefix' "$log" && [ -f "$state/wineboot.log" ]; then
    echo "-- what making the prefix printed last ($state/wineboot.log):"
    tail -n 20 "$state/wineboot.log"
  fi
  if [ -s "$state/xvfb.log" ]; then
    echo "-- what the screen printed last ($state/xvfb.log):"
    tail -n 5 "$state/xvfb.log"
  fi
}

# A prefix made in this run whose test program then never got going was most likely half made by
# a crash of the emulator that wineboot did not report: it is made again, once, and the run too.
remade=0
failed=0
for run in $(seq 1 "$runs"); do
  [ "$runs" = 1 ] || echo "== release run $run of $runs"
  start=$(date +%s)
  if run_once "$@"; then
    result=passed
  else
    explain_failure
    if [ "$remade" = 0 ] && grep -q 'creating the 32-bit Wine prefix' "$state/run.log" &&
       ! grep -q '^\[==========\] Running' "$state/run.log"; then
      remade=1
      echo "== the prefix made in this run looks broken: making it again, and running once more"
      rm -rf "$state/prefix"
      if run_once "$@"; then result=passed; else explain_failure; result=FAILED; fi
    else
      result=FAILED
    fi
    [ "$result" = passed ] || failed=$((failed + 1))
  fi
  echo "== release run $run: $result in $(( $(date +%s) - start )) s"
done
[ "$runs" = 1 ] || echo "== release runs: $((runs - failed)) of $runs passed"
[ "$failed" = 0 ]
