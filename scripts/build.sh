#!/usr/bin/env bash
# Configures and builds the trees under build/:
#   native  the platform-free code with sanitizers and the fuzzer (clang)
#   win64   the program, its test programs and fixtures for x86_64 Windows (run under Wine)
#   i686    the 32-bit release that players run, warnings as errors
# Usage: build.sh [native] [win64] [i686]   (all three when none is named)
set -euo pipefail
cd "$(dirname "$0")/.."
trees=("$@")
[ ${#trees[@]} -gt 0 ] || trees=(native win64 i686)

# CMake reads a toolchain file only when it first configures a tree, and warns when it is named
# again; name it only then.
toolchain() {
  [ -f "build/$1/CMakeCache.txt" ] || echo "-DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-$2.cmake"
}

for tree in "${trees[@]}"; do
  case "$tree" in
    native)
      CC=clang CXX=clang++ cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=ON >/dev/null ;;
    win64)
      cmake -S . -B build/win64 -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON \
            $(toolchain win64 x86_64) >/dev/null ;;
    i686)
      cmake -S . -B build/i686 -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel -DRA2FIX_WARNINGS_AS_ERRORS=ON -DBUILD_TESTING=ON \
            $(toolchain i686 i686) >/dev/null ;;
    *) echo "unknown tree: $tree" >&2; exit 2 ;;
  esac
  echo "== building $tree"
  cmake --build "build/$tree"
done
