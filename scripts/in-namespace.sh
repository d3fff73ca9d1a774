#!/usr/bin/env bash
# Runs a command with qemu-i386 registered for 32-bit ELF programs, inside a private user and
# mount namespace with a binfmt_misc of its own. Nothing is registered for the machine: a global
# registration would outlive the command and slow every 64-bit Wine prefix made afterwards.
#   in-namespace.sh COMMAND [ARGS...]
set -euo pipefail
exec unshare --user --map-root-user --mount --fork bash -c '
  set -e
  mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  # Flag F: qemu is opened now, so it is found whatever the mount namespace sees later.
  echo ":qemu-i386:M::\x7f\x45\x4c\x46\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F" \
    > /proc/sys/fs/binfmt_misc/register
  exec "$@"' in-namespace "$@"
