#!/usr/bin/env bash
# Installs what is missing, builds every tree and runs every test: the release checks of the
# 32-bit build (including a second build from scratch that must give the same bytes), the release
# itself under 32-bit Wine, the native unit tests under AddressSanitizer/UBSan and the fuzzer, and
# the Windows tests under Wine on a private Xvfb screen. Each stage says how long the run has
# taken when it begins.
set -euo pipefail
cd "$(dirname "$0")/.."
begin=$(date +%s)
stage() { echo "== $1 (at $(( $(date +%s) - begin )) s)"; }

stage "installing what is missing"
scripts/install-deps.sh
stage "building"
scripts/build.sh native win64 i686

status=0
failed=()
# How this machine runs 32-bit code, asked once: the release stage and the Windows test that runs
# the release beside a 64-bit program both go by it.
export RA2FIX_I686_MODE="${RA2FIX_I686_MODE:-$(scripts/i686-mode.sh build/i686/probe || true)}"
stage "release"
scripts/release.sh --check-reproducible || { status=1; failed+=("release"); }
stage "testing the release under 32-bit Wine"
scripts/release-tests.sh || { status=1; failed+=("the release under 32-bit Wine"); }
# The Windows tests mostly wait (for Wine to start a process, for a hold to end): their groups run
# side by side, each on a harness of its own, as many at once as the machine has cores to spare
# (one core is left to the rest), and two at once on two cores, where two groups still keep every
# test's time well within its bounds (scripts/margins.sh). RA2FIX_WINDOWS_JOBS says otherwise.
# Where the kernel runs 32-bit code itself, the same suite runs on the 32-bit build too, in 32-bit
# prefixes, beside the 64-bit one; elsewhere 32-bit Wine would run under qemu, whose own crashes the
# suite would test rather than the tool, and the 32-bit tree runs its release checks alone.
cores="$(nproc)"
jobs="${RA2FIX_WINDOWS_JOBS:-$(( cores > 2 ? cores - 1 : 2 ))}"
# A run stopped half-way (Ctrl-C, a kill) would leave the harnesses' screens, Wine servers and
# small-disk mounts behind, and the mounts would keep build/ from being removed: whatever a run
# left is stopped before this one, and this one's as it ends, however it ends.
stop_harnesses() {
  local state
  for state in build/win64/wine-* build/i686/wine-*; do
    [ -f "$state/env" ] || mountpoint -q "$state/small-disk" 2>/dev/null || continue
    scripts/wine-harness.sh stop "$state" >/dev/null 2>&1 || true
  done
}
stop_harnesses
trap stop_harnesses EXIT
trap 'exit 130' INT TERM
run_ctest() {
  local tree="$1" parallel="$2"
  shift 2
  # ctest keeps only the first kilobyte of a passing test's output unless told otherwise, and the
  # skips are read from that output below.
  ctest --test-dir "build/$tree" --output-on-failure --test-output-size-passed 16777216 \
    --test-output-size-failed 16777216 --output-junit "$PWD/build/$tree/tests.xml" -j "$parallel" "$@"
}
stage "testing native"
run_ctest native 1 || { status=1; failed+=("testing native"); }
i686_suite_skip=""
if [ "$RA2FIX_I686_MODE" = native ]; then
  stage "testing i686 and win64 side by side, $jobs groups at once each (the 32-bit tree's output: build/i686/ctest.log)"
  run_ctest i686 "$jobs" >build/i686/ctest.log 2>&1 &
  i686_run=$!
  run_ctest win64 "$jobs" || { status=1; failed+=("testing win64"); }
  i686_status=0
  wait "$i686_run" || i686_status=$?
  echo "== the 32-bit tree:"
  if [ "$i686_status" = 0 ]; then
    grep -E '^(100% tests passed|Total Test time)' build/i686/ctest.log || true
  else
    cat build/i686/ctest.log
    status=1
    failed+=("testing i686")
  fi
else
  stage "testing i686 (its release checks; its Windows suite runs where the kernel runs 32-bit code)"
  run_ctest i686 1 -LE wine || { status=1; failed+=("testing i686"); }
  i686_suite_skip="  the Windows suite on the 32-bit build: this machine's kernel does not run 32-bit code itself (mode ${RA2FIX_I686_MODE:-unknown}; the release stage above says what ran instead)"
  stage "testing win64, $jobs group$([ "$jobs" = 1 ] || echo s) at once"
  run_ctest win64 "$jobs" || { status=1; failed+=("testing win64"); }
fi

# A skipped test passes as far as ctest can tell, and its reason is printed only into the test's
# own output: every skip is named here, with its reason. Under CI the tests fail instead where the
# machine is meant to meet what they need.
skips="$(cat build/native/tests.xml build/i686/tests.xml build/win64/tests.xml 2>/dev/null |
  awk '/: Skipped$/ {getline reason; next}
       /^\[  SKIPPED \] [A-Za-z_0-9.\/]+ \([0-9]+ ms\)$/ {
         gsub(/&quot;/, "\"", reason); gsub(/&lt;/, "<", reason); gsub(/&gt;/, ">", reason)
         gsub(/&amp;/, "\\&", reason)
         print "  " $4 ": " reason; reason = ""
       }
       /<testcase .*status="notrun"/ && /text_fuzz/ {print "  text_fuzz: libFuzzer not available"}')"
[ -z "$i686_suite_skip" ] || skips="$(printf '%s\n%s' "$skips" "$i686_suite_skip" | sed '/^$/d')"
if grep -l 'This part of the test output was removed' build/{native,i686,win64}/tests.xml 2>/dev/null; then
  echo "skipped: unknown: ctest cut the output above, where skips are named"
  status=1
  failed+=("naming the skips")
elif [ -n "$skips" ]; then
  echo "skipped: $(grep -c . <<<"$skips")"
  echo "$skips"
else
  echo "skipped: none"
fi
# How close the Windows tests came to their time bounds: what a slower machine would fail first.
# The release's own run under 32-bit Wine counts too, where it ran.
margin_outputs=(build/win64/tests.xml)
[ -z "$i686_suite_skip" ] && [ -f build/i686/tests.xml ] && margin_outputs+=(build/i686/tests.xml)
[ -f build/i686/wine32/run.log ] && margin_outputs+=(build/i686/wine32/run.log)
if [ -f build/win64/tests.xml ]; then
  scripts/margins.sh "${margin_outputs[@]}" || echo "margins: the Windows tests' output could not be read"
fi
stage "done: $([ "$status" = 0 ] && echo passed || echo FAILED)"
if [ "$status" = 0 ]; then
  echo "RESULT: every test passed, in $(( $(date +%s) - begin )) s"
else
  echo "RESULT: FAILED in: $(IFS=,; echo "${failed[*]}" | sed 's/,/, /g') (the output above says which test and why)"
fi
exit "$status"
