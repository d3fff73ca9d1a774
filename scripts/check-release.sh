#!/usr/bin/env bash
# Checks a built ra2fix.exe is fit to hand to players: a 32-bit GUI program that needs no DLL
# beyond those every Windows ships, and that carries no application manifest.
set -euo pipefail
exe="${1:?usage: check-release.sh path/to/ra2fix.exe}"
objdump=i686-w64-mingw32-objdump
failed=0

headers="$($objdump -p "$exe")"
grep -q 'file format pei-i386' <<<"$headers" || { echo "not a 32-bit Windows executable: $exe"; failed=1; }
grep -q 'Subsystem.*(Windows GUI)' <<<"$headers" || { echo "not a GUI program"; failed=1; }

allowed='^(kernel32|user32|gdi32|comctl32|msimg32|msvcrt|advapi32)\.dll$'
while read -r dll; do
  if ! tr 'A-Z' 'a-z' <<<"$dll" | grep -qE "$allowed"; then
    echo "imports a DLL that Windows does not ship: $dll"
    failed=1
  fi
done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")

# Resource type 24 (0x18) is RT_MANIFEST; the type table lists each type present.
if sed -n '/The .rsrc Resource Directory/,/^$/p' <<<"$headers" | grep -qE '^0[0-9a-f]{2}   Entry: ID: 0x000018'; then
  echo "carries an application manifest"
  failed=1
fi

echo "$exe: $(stat -c %s "$exe") bytes; imports: $(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr '\n' ' ')"
if [ "$failed" = 0 ]; then echo "release check passed"; fi
exit "$failed"
