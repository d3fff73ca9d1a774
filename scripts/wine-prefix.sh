# Sourced by the Wine harnesses: makes the prefix in $WINEPREFIX with wineboot, within a time
# limit. Making a prefix can hang (seen once under qemu: the emulator crashed and wineboot waited
# on), so a first attempt that fails or runs out of time is said, the half-made prefix removed and
# the prefix made once more.
#   make_wine_prefix WINE WINESERVER LOG
make_wine_prefix() {
  local wine="$1" server="$2" log="$3" attempt
  for attempt in 1 2; do
    timeout -k 10 300 "$wine" wineboot --init >"$log" 2>&1 || true
    timeout -k 10 120 "$server" -w 2>/dev/null || true
    [ -f "$WINEPREFIX/system.reg" ] && return 0
    "$server" -k 2>/dev/null || true
    if [ "$attempt" = 1 ]; then
      echo "making the Wine prefix failed or ran past 5 minutes; making it once more. The first attempt's end:" >&2
      tail -n 5 "$log" >&2
      rm -rf "$WINEPREFIX"
    fi
  done
  echo "wineboot failed twice:" >&2
  tail -n 20 "$log" >&2
  return 1
}
