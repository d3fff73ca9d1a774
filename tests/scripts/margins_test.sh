#!/usr/bin/env bash
# scripts/margins.sh on a run's output made up for the purpose: tightest first, a missed bound
# before all, XML's escapes undone, harness groups left out of the longest group, and what is
# under the goal named again.
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
fixture="$top/fixtures/margins"
if ! diff -u "$fixture/expected.txt" <("$top/scripts/margins.sh" "$fixture/tests.xml"); then
  echo "margins_test: the report differs from $fixture/expected.txt (above)" >&2
  exit 1
fi
# A missing output is said, not taken for a run without margins.
if "$top/scripts/margins.sh" "$fixture/none.xml" 2>/dev/null; then
  echo "margins_test: a missing output was not refused" >&2
  exit 1
fi
echo "margins_test: passed"
