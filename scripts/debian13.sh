#!/usr/bin/env bash
# Runs the README's test command again on Debian 13 (trixie), the current stable release, with
# its own GCC, MinGW-w64 and Wine: in a fresh root made with debootstrap, entered with pivot_root
# in private mount and PID namespaces (never chroot). The packages are installed there by the
# test command's own set-up, as on a new machine; the tests then run with no network at all.
#   scripts/debian13.sh [--again] [COMMAND [ARGS...]]   (default: scripts/test.sh; scripts/bench.sh, say)
# Needs root. The downloaded packages are kept for the next run on the same machine, also from
# another clone, in /var/cache/ra2fix/debian13 (RA2FIX_DEBIAN13_CACHE names another folder); the
# root itself is made anew each time, in build/debian13, unless --again asks to run once more in
# the root the last run left, with its builds and Wine prefixes, as a contributor's second run on
# a Debian 13 machine would (the sources are copied in again). Where namespaces are refused, it
# says why and exits 0, or 1 under CI (CI=true), which is meant to run it.
set -euo pipefail
cd "$(dirname "$0")/.."
top="$(pwd)"
work="$top/build/debian13"
root="$work/root"
cache="${RA2FIX_DEBIAN13_CACHE:-/var/cache/ra2fix/debian13}"
mirror="${RA2FIX_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
security="${RA2FIX_DEBIAN_SECURITY:-http://deb.debian.org/debian-security}"

skip() {
  echo "debian13: $1" >&2
  if [ "${CI:-}" = true ]; then
    echo "debian13: CI is meant to run this stage, so it fails here" >&2
    exit 1
  fi
  echo "debian13: skipped" >&2
  exit 0
}

[ "$(id -u)" = 0 ] || skip "making and entering a root needs root"
unshare --mount --pid --net --fork true 2>/dev/null ||
  skip "this machine refuses new mount, PID and network namespaces (a container or a chroot?)"
command -v debootstrap >/dev/null || {
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >/dev/null
}

again=""
if [ "${1:-}" = --again ]; then
  again=1
  shift
fi

begin=$(date +%s)
stage() { echo "== debian13: $1 (at $(( $(date +%s) - begin )) s)"; }

if [ -n "$again" ]; then
  # A root counts as made once its debootstrap finished and its sources were written.
  [ -f "$work/root-made" ] && [ -d "$root/ra2fix" ] ||
    { echo "debian13: --again needs the root of an earlier run in $root; run without it first" >&2; exit 2; }
  stage "reusing the root of the last run"
  # The sources are copied in again below; the builds and prefixes under build/ stay.
  find "$root/ra2fix" -mindepth 1 -maxdepth 1 ! -name build -exec rm -rf {} +
else
  stage "making a fresh root"
  rm -f "$work/root-made"
  # A run ended midway can leave a test folder made immutable behind.
  rm -rf "$root" 2>/dev/null || { chattr -R -i -a "$root" 2>/dev/null || true; rm -rf "$root"; }
  mkdir -p "$root" "$cache/debootstrap" "$cache/apt"
  debootstrap --variant=minbase --cache-dir="$cache/debootstrap" trixie "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -n 20 "$work/debootstrap.log" >&2; exit 1; }
  cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror trixie main
deb $mirror trixie-updates main
deb $security trixie-security main
EOF
  cp /etc/resolv.conf "$root/etc/resolv.conf"
fi

# The sources as they stand, tracked and new, as a clean clone would have them.
mkdir -p "$root/ra2fix"
git ls-files -z --cached --others --exclude-standard | tar -c --null -T - | tar -x -C "$root/ra2fix"
touch "$work/root-made"

# Enters the root in namespaces of its own and runs a command there; extra unshare options follow
# "--". The apt cache is the one kept between runs.
in_root() {
  local options=()
  while [ "$1" != -- ]; do options+=("$1"); shift; done
  shift
  unshare --mount --pid --fork "${options[@]}" bash -c '
    set -e
    root="$1"; cache="$2"; shift 2
    mount --make-rprivate /
    mount --bind "$root" "$root"
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount -t sysfs sysfs "$root/sys" 2>/dev/null || true
    mkdir -p "$root/var/cache/apt/archives"
    mount --bind "$cache" "$root/var/cache/apt/archives"
    mkdir -p "$root/.old"
    cd "$root"
    pivot_root . .old
    umount -l /.old
    rmdir /.old
    ip link set lo up 2>/dev/null || true
    cd /ra2fix
    exec env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
      TERM="${TERM:-dumb}" CI="${CI:-}" "$@"' in-root "$root" "$cache/apt" "$@"
}

stage "installing what the test command needs"
in_root -- scripts/install-deps.sh
command=("$@")
[ ${#command[@]} -gt 0 ] || command=(scripts/test.sh)
stage "running ${command[*]} with no network"
status=0
in_root --net -- "${command[@]}" || status=$?
stage "done: $([ "$status" = 0 ] && echo passed || echo FAILED)"
exit "$status"
