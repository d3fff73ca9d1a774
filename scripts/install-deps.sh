#!/usr/bin/env bash
# Installs what building and testing needs on Debian 12 and 13, by package names both releases
# offer. Safe to run again: it only installs what is missing and only generates the locale once.
set -euo pipefail

# What the package manager prints goes to this log; a failure shows its end.
log="${RA2FIX_INSTALL_LOG:-$(cd "$(dirname "$0")/.." && pwd)/build/install.log}"
mkdir -p "$(dirname "$log")"

SUDO=""
# Installing needs root: as another user, sudo where there is one, else a word on what to do.
need_root() {
  [ "$(id -u)" = 0 ] && return 0
  if ! command -v sudo >/dev/null 2>&1; then
    echo "installing $1 needs root, and there is no sudo here: run this again as root (su -c ...)," >&2
    echo "or install sudo first and give your user the right to use it" >&2
    exit 2
  fi
  SUDO="sudo"
}
quietly() {
  if ! "$@" >>"$log" 2>&1; then
    echo "failed: $* (the end of $log follows)" >&2
    tail -n 30 "$log" >&2
    exit 1
  fi
}

packages=(
  cmake ninja-build make
  mingw-w64 g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
  wine wine64
  xvfb xdotool imagemagick x11-utils
  locales fonts-wqy-microhei
  procps
  # chattr, which the tests use to make a folder or a file refuse changes; a minimal root lacks it.
  e2fsprogs
  googletest
  # libclang-rt-dev follows the release's own clang (14 on Debian 12, 19 on Debian 13).
  clang libclang-rt-dev
  binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  # The 32-bit release runs under 32-bit Wine through qemu user-mode emulation; gcc-multilib
  # builds the 32-bit preload that qemu's Wine needs.
  qemu-user-static wine32:i386 gcc-multilib
)

# wine32 is an i386 package.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  need_root "the i386 architecture (for 32-bit Wine)"
  quietly $SUDO dpkg --add-architecture i386
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ] || [ -n "${need_update:-}" ]; then
  need_root "${#missing[@]} packages"
  echo "installing ${#missing[@]} packages (${missing[*]:0:6}$([ ${#missing[@]} -gt 6 ] && echo " ..."); the package manager's output: $log)"
  quietly $SUDO apt-get update
  quietly $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Wine takes its ANSI code page from the locale: zh_CN gives 936 (GBK), which the program is
# written for; fr_FR gives 1252, a system where no byte begins a two-byte character.
missing_locales=()
for loc in zh_CN fr_FR; do
  locale -a 2>/dev/null | grep -qi "^$loc\.utf-\?8$" || missing_locales+=("$loc")
done
if [ ${#missing_locales[@]} -gt 0 ]; then
  need_root "the locales ${missing_locales[*]}"
  for loc in "${missing_locales[@]}"; do
    $SUDO sed -i "s/^# *$loc.UTF-8 UTF-8/$loc.UTF-8 UTF-8/" /etc/locale.gen
    grep -q "^$loc.UTF-8 UTF-8" /etc/locale.gen || echo "$loc.UTF-8 UTF-8" | $SUDO tee -a /etc/locale.gen >/dev/null
  done
  quietly $SUDO locale-gen
fi
