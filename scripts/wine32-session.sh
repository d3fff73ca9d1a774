#!/usr/bin/env bash
# Inside the namespace that in-namespace.sh makes: a private Xvfb screen, a 32-bit Wine prefix
# (made once under STATE/prefix, then reused) and its wineserver, then COMMAND with that
# environment; everything is stopped when COMMAND ends. Its exit status is COMMAND's.
#   wine32-session.sh STATE COMMAND [ARGS...]
set -euo pipefail
state="$(mkdir -p "${1:?state folder}" && cd "$1" && pwd)"
shift

# Under qemu (RA2FIX_I686_MODE qemu or private) two preloads mend what qemu 7.2 gets wrong; a
# kernel that runs 32-bit code itself (native) needs neither.
if [ "${RA2FIX_I686_MODE:-private}" != native ]; then
  # qemu keeps guest memory at this offset from host memory; the wineserver's preload adds it back.
  export QEMU_GUEST_BASE=0x10000
  # glibc expands $LIB to lib/i386-linux-gnu or lib/x86_64-linux-gnu: one setting serves both kinds
  # of process, each getting the preload built for it.
  export LD_PRELOAD="$state/\$LIB/preload.so"
fi
export WINEARCH=win32 WINEPREFIX="$state/prefix" WINEDEBUG=-all WINESERVER=/usr/lib/wine/wineserver64 \
       LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine
# shellcheck source=scripts/wine-prefix.sh
. "$(dirname "$0")/wine-prefix.sh"

rm -f "$state/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$state/display" </dev/null >"$state/xvfb.log" 2>&1 &
xvfb=$!
stop() {
  "$WINESERVER" -k 2>/dev/null || true
  "$WINESERVER" -w 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
}
trap stop EXIT
for _ in $(seq 1 100); do
  n="$(tr -dc '0-9' <"$state/display" 2>/dev/null || true)"
  [ -n "$n" ] && break
  sleep 0.1
done
[ -n "${n:-}" ] || { echo "Xvfb did not start" >&2; cat "$state/xvfb.log" >&2; exit 1; }
export DISPLAY=":$n"

if ! wine_prefix_made; then
  echo "creating the 32-bit Wine prefix in $WINEPREFIX (once)"
  make_wine_prefix "$wine" "$WINESERVER" "$state/wineboot.log" || exit 1
fi
"$WINESERVER" -p
# A faulting program ends at once; no debugger is started for it.
timeout -k 10 120 "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /d '' /f \
  >/dev/null 2>&1 || echo "could not settle the prefix's registry in 2 minutes" >&2

status=0
"$@" || status=$?
exit "$status"
