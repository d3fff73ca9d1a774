#!/usr/bin/env bash
# How close this run's Windows tests came to their time bounds: for each test, the tightest of its
# bounded waits and timed checks (how many times over it would still have been in time, with the
# tool's own deliberate waits taken out), and for each ctest group its time against its limit.
# Read from the outputs the test command keeps (build/TREE/tests.xml); a test passes or fails on its
# bounds alone, never on these figures, which say which test a slower machine would fail first.
#   scripts/margins.sh [TESTS.XML ...] [--all]     (default: build/win64/tests.xml; --all lists every test)
set -euo pipefail
cd "$(dirname "$0")/.."
all=""
files=()
for argument in "$@"; do
  if [ "$argument" = --all ]; then all=1; else files+=("$argument"); fi
done
[ ${#files[@]} -gt 0 ] || files=(build/win64/tests.xml)
for file in "${files[@]}"; do
  [ -f "$file" ] || { echo "margins: no test output at $file (run the tests first)" >&2; exit 2; }
done
# The goal: twice the time taken, on a loaded machine, still in time.
goal=2

# Tightest first; a bound missed ("over", which awk reads as 0) before all.
# Where several runs are read (the 64-bit and the 32-bit suites), each line names its tree.
tag() { [ ${#files[@]} -gt 1 ] && echo "[$(basename "$(dirname "$1")")] " || true; }
margins="$(for file in "${files[@]}"; do grep -a '^margin: ' "$file" | sed "s/^margin: \([^ ]*\) /margin: \1 $(tag "$file")/"; done |
  sed 's/^margin: //; s/&lt;/</g; s/&gt;/>/g; s/&quot;/"/g; s/&apos;/'"'"'/g; s/&amp;/\&/g' |
  awk '{key = $1 + 0; print key "\t" $0}' | sort -t "$(printf '\t')" -k1,1 -g | cut -f2-)"
if [ -z "$margins" ]; then
  echo "margins: none noted (no Windows test waited on a bound)"
else
  under="$(awk -v goal="$goal" '$1 == "over" || $1 + 0 < goal' <<<"$margins")"
  echo "margins: the tightest of $(grep -c . <<<"$margins") tests, times over (goal ${goal}x):"
  if [ -n "$all" ]; then sed 's/^/  /' <<<"$margins"; else head -n 5 <<<"$margins" | sed 's/^/  /'; fi
  if [ -n "$under" ]; then
    echo "margins: $(grep -c . <<<"$under") under ${goal}x, which a machine half as fast may fail:"
    sed 's/^/  /' <<<"$under"
  else
    echo "margins: none under ${goal}x"
  fi
fi

# Each group's time against the limit ctest gives it (the TIMEOUT of its tests).
for file in "${files[@]}"; do
  tree="$(dirname "$file")"
  # ctest's files lie in the tree and its test folders, not deep among the Wine prefixes.
  limit="$(find "$tree" -maxdepth 3 -name CTestTestfile.cmake -exec grep -hoa 'TIMEOUT "[0-9.]*"' {} + 2>/dev/null |
    head -n 1 | tr -dc '0-9.')"
  [ -n "$limit" ] || continue
  grep -ao '<testcase name="[^"]*"[^>]*time="[0-9.]*"' "$file" | sed 's/<testcase name="\([^"]*\)".*time="\([0-9.]*\)"/\2 \1/' |
    grep -v ' harness_' | sort -g | tail -n 1 |
    awk -v limit="$limit" -v tag="$(tag "$file")" '{printf "margins: %sthe longest group, %s, took %.0f s of its %s s (%.1fx)\n", tag, $2, $1, limit, limit / ($1 > 0 ? $1 : 1)}'
done
