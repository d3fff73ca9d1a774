#!/usr/bin/env bash
# Builds the release that players download: the stripped 32-bit ra2fix.exe and its SHA-256
# checksum, in out/. The build is reproducible: the same commit gives the same bytes.
#   scripts/release.sh                        build out/ra2fix.exe and out/ra2fix.exe.sha256
#   scripts/release.sh --check-reproducible   also build a second time from scratch and compare
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

# What CMake and the compiler print goes to build/build-TREE.log; its end is shown if the build fails.
build_release() {
  local tree="$1" log="build/build-$(basename "$1").log"
  rm -rf "$tree"
  mkdir -p build
  if ! { cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel -DRA2FIX_WARNINGS_AS_ERRORS=ON \
           -DBUILD_TESTING=OFF -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake &&
         cmake --build "$tree"; } >"$log" 2>&1; then
    echo "== building the release in $tree: FAILED (the end of $log follows)"
    tail -n 20 "$log"
    exit 1
  fi
  cp "$tree/bin/ra2fix.exe" "$tree/ra2fix.exe"
}

build_release build/release
mkdir -p out
cp build/release/ra2fix.exe out/ra2fix.exe
(cd out && sha256sum ra2fix.exe >ra2fix.exe.sha256)
scripts/check-release.sh out/ra2fix.exe build/release/bin/bare_window.exe
cat out/ra2fix.exe.sha256

if [ "${1:-}" = "--check-reproducible" ]; then
  build_release build/release-again
  if cmp -s build/release/ra2fix.exe build/release-again/ra2fix.exe; then
    echo "reproducible: a second build from scratch gave the same bytes"
  else
    echo "NOT reproducible: the second build differs" >&2
    exit 1
  fi
fi
