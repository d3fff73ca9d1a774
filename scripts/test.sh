#!/usr/bin/env bash
# Installs what is missing, builds every tree and runs every test: the native unit tests under
# AddressSanitizer/UBSan and the fuzzer, the release checks of the 32-bit build (including a
# second build from scratch that must give the same bytes), the release itself under 32-bit Wine
# through qemu, and the Windows tests under Wine on a private Xvfb screen.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh native win64 i686

status=0
echo "== release"
scripts/release.sh --check-reproducible || status=1
echo "== testing the release under 32-bit Wine"
scripts/release-tests.sh || status=1
for tree in native i686 win64; do
  echo "== testing $tree"
  ctest --test-dir "build/$tree" --output-on-failure || status=1
done
exit "$status"
