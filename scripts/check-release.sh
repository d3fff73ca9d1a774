#!/usr/bin/env bash
# Checks a built ra2fix.exe is fit to hand to players: a 32-bit GUI program that starts on every
# Windows from XP SP3 on, needs no DLL beyond those every Windows ships, carries no application
# manifest and stays small.
#   check-release.sh path/to/ra2fix.exe [path/to/bare_window.exe]
# The second program, a bare window built with the same toolchain and flags, is the size floor.
set -euo pipefail
exe="${1:?usage: check-release.sh path/to/ra2fix.exe [path/to/bare_window.exe]}"
floor="${2:-}"
objdump=i686-w64-mingw32-objdump
compiler=i686-w64-mingw32-gcc
size_limit=73728
failed=0

headers="$($objdump -p "$exe")"
grep -q 'file format pei-i386' <<<"$headers" || { echo "not a 32-bit Windows executable: $exe"; failed=1; }
grep -q 'Subsystem.*(Windows GUI)' <<<"$headers" || { echo "not a GUI program"; failed=1; }

# XP (5.1) refuses to load a program that asks for a later subsystem or system version.
for field in Subsystem OperatingSystem; do
  major=$(sed -n "s/^Major${field}Version[[:space:]]*//p" <<<"$headers")
  minor=$(sed -n "s/^Minor${field}Version[[:space:]]*//p" <<<"$headers")
  if [ "$((major * 100 + minor))" -gt 501 ]; then
    echo "asks for $field version $major.$minor; Windows XP is 5.1"
    failed=1
  fi
done

allowed='^(kernel32|user32|gdi32|comctl32|msimg32|msvcrt|advapi32)\.dll$'
imports="$(sed -n '/The Import Tables/,/^The /p' <<<"$headers" |
  awk '/DLL Name:/ {dll = tolower($3); next}
       dll != "" && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ && NF == 3 {print dll, $3}')"
while read -r dll; do
  if ! grep -qE "$allowed" <<<"$dll"; then
    echo "imports a DLL that Windows does not ship: $dll"
    failed=1
  fi
done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z')

# Every imported function must exist on Windows XP SP3. The Windows headers declare a function
# only for the versions that have it, so each import is compiled as a reference with the headers
# set to XP: a later function is undeclared and fails the compile. msvcrt.dll's start-up interface
# and data exports, which the MinGW start-up code uses and msvcrt has had since version 6, are not
# declared as functions and are listed instead.
xp_crt_startup=' __getmainargs __initenv __mb_cur_max __p__acmdln __p__commode __p__fmode __set_app_type __setusermatherr _amsg_exit _cexit _initterm _iob _onexit '
probe="$(mktemp -d)"
trap 'rm -rf "$probe"' EXIT
{
  echo '#define _WIN32_WINNT 0x0501'
  echo '#define WINVER 0x0501'
  echo '#define NTDDI_VERSION 0x05010300'
  echo '#define __MSVCRT_VERSION__ 0x0600'
  echo '#include <windows.h>'
  echo '#include <tlhelp32.h>'
  echo '#include <commctrl.h>'
  echo '#include <stdio.h>'
  echo '#include <stdlib.h>'
  echo '#include <string.h>'
  for header in signal.h process.h setjmp.h locale.h errno.h wchar.h ctype.h math.h time.h; do
    echo "#include <$header>"
  done
  echo 'void probe(void) {'
  while read -r dll name; do
    [ -n "$name" ] || continue
    if [ "$dll" = msvcrt.dll ]; then
      case "$name" in *_s) echo "  #error msvcrt.dll of Windows XP has no $name" ;; esac
      [[ "$xp_crt_startup" == *" $name "* ]] && continue
    fi
    echo "  (void)&$name;"
  done <<<"$imports"
  echo '}'
} >"$probe/imports.c"
if ! $compiler -c -Werror=implicit-function-declaration -o "$probe/imports.o" "$probe/imports.c" 2>"$probe/errors"; then
  echo "imports functions that Windows XP SP3 lacks:"
  grep -E 'error' "$probe/errors" | sed -E "s/.*error: .([A-Za-z0-9_]+). undeclared.*/  \1/; s/.*#error /  /" | sort -u
  failed=1
fi

# Resource type 24 (0x18) is RT_MANIFEST; the type table lists each type present.
if sed -n '/The .rsrc Resource Directory/,/^$/p' <<<"$headers" | grep -qE '^0[0-9a-f]{2}   Entry: ID: 0x000018'; then
  echo "carries an application manifest"
  failed=1
fi

# The program throws nothing; a part of the standard library compiled with exceptions brings in
# the whole exception runtime, whose terminate handler prints this. Which parts a program takes
# from the library differs between GCC versions, so the release is checked for the result.
if grep -qa 'terminate called' "$exe"; then
  echo "carries the C++ exception runtime (libstdc++'s terminate handler): a library function compiled with exceptions was linked in"
  failed=1
fi

size=$(stat -c %s "$exe")
if [ "$size" -gt "$size_limit" ]; then
  echo "is $size bytes; the release must stay within $size_limit bytes (72 KiB)"
  failed=1
fi

echo "$exe: $size bytes (limit $size_limit); imports: $(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr '\n' ' ')"
[ -z "$floor" ] || echo "floor: a bare window program built the same way is $(stat -c %s "$floor") bytes"
if [ "$failed" = 0 ]; then echo "release check passed (Windows XP SP3 and later)"; fi
exit "$failed"
