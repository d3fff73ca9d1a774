#!/usr/bin/env bash
# Configures and builds the trees under build/:
#   native  the platform-free code with sanitizers and the fuzzer (clang)
#   win64   the program, its test programs and fixtures for x86_64 Windows (run under Wine)
#   i686    the 32-bit release that players run, warnings as errors
# Usage: build.sh [--configure-only] [native] [win64] [i686]   (all three when none is named)
set -euo pipefail
cd "$(dirname "$0")/.."
configure_only=""
if [ "${1:-}" = --configure-only ]; then configure_only=1; shift; fi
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
  [ -z "$configure_only" ] || continue
  # The compiler's output goes to a log; what matters of it (a warning, a failure) is shown.
  log="build/build-$tree.log"
  begin=$(date +%s)
  if ! cmake --build "build/$tree" >"$log" 2>&1; then
    echo "== building $tree: FAILED (the end of $log follows)"
    grep -E 'error|warning' "$log" | head -n 40 || true
    tail -n 20 "$log"
    exit 1
  fi
  warnings=$(grep -c 'warning:' "$log" || true)
  echo "== built $tree in $(( $(date +%s) - begin )) s$([ "$warnings" = 0 ] || echo ", $warnings warnings:")"
  [ "$warnings" = 0 ] || grep 'warning:' "$log"
done
