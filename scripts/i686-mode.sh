#!/usr/bin/env bash
# Says how this machine can run 32-bit x86 programs, the release's 32-bit Wine among them, and
# prints one word:
#   native    the kernel runs them itself (IA-32 emulation, as Debian's own kernels have)
#   qemu      qemu user-mode emulation registered for the whole machine (Debian's qemu-user-binfmt,
#             or binfmt-support with qemu-user-static)
#   private   neither, but qemu can be registered inside a private namespace (Linux 6.7 or later,
#             outside a chroot or a container that refuses user namespaces)
#   none      none of these; the reason and the remedy go to standard error
#   i686-mode.sh PROBE_FOLDER
set -euo pipefail
cd "$(dirname "$0")/.."
folder="$(mkdir -p "${1:?probe folder}" && cd "$1" && pwd)"
probe="$folder/machine_probe"
gcc -m32 -O2 -o "$probe" tests/release/machine_probe.c

# The probe's own answer settles native against emulated; a probe that cannot run at all leaves
# the namespace to try.
if machine="$("$probe" 2>/dev/null)"; then
  case "$machine" in
    x86_64) echo native ;;
    *) echo qemu ;;
  esac
  exit 0
fi
if reason="$(scripts/in-namespace.sh "$probe" 2>&1 >/dev/null)"; then
  echo private
  exit 0
fi
{
  echo "this machine cannot run 32-bit programs: the kernel does not run them itself, no qemu is registered"
  echo "for the whole machine, and a private registration failed (${reason##*: })."
  echo "To run the 32-bit release here: install qemu-user-binfmt (a machine-wide registration), use a kernel"
  echo "with IA-32 emulation, or Linux 6.7 or later outside a chroot or a container that refuses user namespaces."
} >&2
echo none
