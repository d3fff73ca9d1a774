#!/usr/bin/env bash
# Runs the test command several times in a row on a loaded machine, to show that it passes there
# and how much room its timed tests keep: on the given cores only, each of them kept busy by a
# program of the same priority that computes without end (so the tests get about half of each
# core), and with the number of Windows groups at once that those cores get by default. Each run's
# output goes to build/soak/run-N.log; its result line, time and margins (scripts/margins.sh) are
# shown as it ends, and the command ends with one line for all the runs.
#   scripts/soak.sh [RUNS] [CORES] [HOGS PER CORE]    (defaults: 5, 0,1 and 1)
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-5}"
cores="${2:-0,1}"
hogs="${3:-1}"
command -v taskset >/dev/null || { echo "soak: taskset is missing (util-linux)" >&2; exit 2; }
taskset -c "$cores" true 2>/dev/null || { echo "soak: this machine has no cores $cores" >&2; exit 2; }
log="build/soak"
mkdir -p "$log"

busy=()
stop_load() {
  [ ${#busy[@]} -eq 0 ] || kill "${busy[@]}" 2>/dev/null || true
}
trap stop_load EXIT
for core in $(tr ',' ' ' <<<"$cores"); do
  for _ in $(seq 1 "$hogs"); do
    taskset -c "$core" bash -c 'while :; do :; done' &
    busy+=($!)
  done
done
echo "soak: $runs runs of scripts/test.sh on cores $cores, each core kept busy by $hogs more program(s); logs in $log/"

passed=0
for run in $(seq 1 "$runs"); do
  begin=$(date +%s)
  status=passed
  taskset -c "$cores" scripts/test.sh >"$log/run-$run.log" 2>&1 || status=FAILED
  [ "$status" = passed ] && passed=$((passed + 1))
  echo "soak: run $run $status in $(( $(date +%s) - begin )) s; $(grep -a '^== testing win64' "$log/run-$run.log" | sed 's/^== //')"
  grep -a -E '^(margins:|  [0-9.]+x |  over |RESULT:)' "$log/run-$run.log" | head -n 12 | sed 's/^/  /'
done
echo "RESULT: soak: $passed of $runs runs passed on cores $cores under load"
[ "$passed" = "$runs" ]
